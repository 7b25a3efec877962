// The sync replies on any bytes: a stat reply (STAT or STA2) and a pull's
// header are complete, a FAIL with its text, or a fault, and each reads
// exactly what it announces and nothing beyond it: a whole reply of 16 or
// 72 bytes, a FAIL text of its stated length within the limit, a DATA
// length within the packet limit. A request built from the input reads back
// as a header with its length.
#include "plugin/SyncReplies.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

// An exact reader over Bytes that counts what it handed out.
struct TMemory {
  std::string_view Bytes;
  size_t Position = 0;
  plugin::TExactReader Reader() {
    return [this](char* Buffer, int32_t Count) {
      if (Count < 0 || Bytes.size() - Position < size_t(Count)) return false;
      std::memcpy(Buffer, Bytes.data() + Position, size_t(Count));
      Position += size_t(Count);
      return true;
    };
  }
};

void CheckStat(std::string_view Bytes, bool V2) {
  TMemory memory{Bytes};
  const plugin::TStatReply reply = plugin::ReadStatReply(memory.Reader(), V2);
  Check(reply.Raw == Bytes.substr(0, memory.Position));
  Check(int(reply.Complete) + int(reply.Failed) + int(!reply.Fault.empty()) == 1);
  if (reply.Complete) {
    Check(reply.Raw.size() == (V2 ? 72u : 16u));
    Check(Bytes.substr(0, 4) == (V2 ? "STA2" : "STAT"));
    Check(reply.Stat.Mode == plugin::ReadLe32(reply.Raw.data() + (V2 ? 24 : 4)));
    if (!V2) Check(reply.Stat.Size >= 0 && reply.Stat.Size <= 0xFFFFFFFFLL);
  }
  if (reply.Failed) {
    Check(Bytes.substr(0, 4) == "FAIL");
    Check(reply.FailText.size() == plugin::ReadLe32(reply.Raw.data() + 4));
    Check(reply.FailText.size() <= plugin::MaxSyncReplyPayload);
    Check(reply.Raw.size() == 8 + reply.FailText.size());
  }
}

void CheckHeader(std::string_view Bytes) {
  TMemory memory{Bytes};
  const plugin::TSyncDataHeader header = plugin::ReadSyncDataHeader(memory.Reader());
  using H = plugin::TSyncDataHeader;
  Check((header.Kind == H::shFault) == !header.Fault.empty());
  switch (header.Kind) {
    case H::shData:
      Check(memory.Position == 8 && Bytes.substr(0, 4) == "DATA");
      Check(header.Length <= plugin::MaxSyncData);
      break;
    case H::shDone:
      Check(memory.Position == 8 && Bytes.substr(0, 4) == "DONE");
      break;
    case H::shFail:
      Check(Bytes.substr(0, 4) == "FAIL" && header.FailText.size() == header.Length);
      Check(memory.Position == 8 + header.FailText.size());
      Check(Bytes.substr(8, header.FailText.size()) == header.FailText);
      break;
    case H::shFault:
      Check(memory.Position <= 8);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view bytes(reinterpret_cast<const char*>(Data), Size);
  CheckStat(bytes, false);
  CheckStat(bytes, true);
  CheckHeader(bytes);

  const std::string request = plugin::BuildSyncRequest("DATA", bytes.substr(0, 70000));
  TMemory memory{request};
  const plugin::TSyncDataHeader header = plugin::ReadSyncDataHeader(memory.Reader());
  const size_t length = std::min<size_t>(Size, 70000);
  Check(header.Length == length);
  Check(header.Kind == (length <= plugin::MaxSyncData ? plugin::TSyncDataHeader::shData
                                                      : plugin::TSyncDataHeader::shFault));
  return 0;
}
