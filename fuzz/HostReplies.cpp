// The ADB server's host replies on any bytes. A status reply, read with
// each combination of "payload wanted" and "sync reply", is a success or a
// failure only when the bytes are exactly what it announces: its status,
// its length field and that many payload bytes, nothing read beyond them.
// The device list gives serials and states without line breaks or blanks
// at their ends, serials without a TAB, and reads its own text form back
// unchanged.
#include "plugin/HostReplies.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

bool Trimmed(std::string_view Text) {
  return Text.empty() || (static_cast<unsigned char>(Text.front()) > 32 &&
                          static_cast<unsigned char>(Text.back()) > 32);
}

uint32_t Le32(std::string_view Bytes) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(Bytes[size_t(i)]);
  return value;
}

void CheckStatusReply(std::string_view Bytes, bool WantPayload, bool SyncReply) {
  size_t position = 0;
  const plugin::TExactReader read = [&](char* Buffer, int32_t Count) {
    if (Count < 0 || Bytes.size() - position < size_t(Count)) return false;
    std::memcpy(Buffer, Bytes.data() + position, size_t(Count));
    position += size_t(Count);
    return true;
  };
  const plugin::TStatusReply reply = plugin::ReadStatusReply(read, WantPayload, SyncReply);
  Check(position <= Bytes.size());
  Check(!(reply.Okay && reply.Failed));
  if (!reply.Okay && !reply.Failed) {
    Check(!reply.Fault.empty());
    return;
  }
  Check(reply.Fault.empty());
  Check(Bytes.substr(0, 4) == (reply.Okay ? "OKAY" : "FAIL"));
  size_t head = SyncReply ? 8 : 4;
  if (!reply.Failed && !WantPayload) {
    Check(reply.Payload.empty());
    Check(position == head);
    return;
  }
  if (SyncReply) {
    Check(Le32(Bytes.substr(4, 4)) == reply.Payload.size());
    Check(reply.Payload.size() <= plugin::MaxSyncReplyPayload);
  } else {
    Check(plugin::ParseHexLength(Bytes.substr(4, 4)) == int32_t(reply.Payload.size()));
    head += 4;
  }
  Check(Bytes.substr(head, reply.Payload.size()) == reply.Payload);
  Check(position == head + reply.Payload.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view bytes(reinterpret_cast<const char*>(Data), Size);
  for (int flags = 0; flags < 4; ++flags) CheckStatusReply(bytes, flags & 1, flags & 2);

  const auto entries = plugin::ParseDeviceList(bytes);
  std::string text;
  for (const plugin::TDeviceListEntry& entry : entries) {
    Check(!entry.Serial.empty() && Trimmed(entry.Serial) && Trimmed(entry.State));
    Check(entry.Serial.find_first_of("\t\n") == std::string::npos);
    Check(entry.State.find('\n') == std::string::npos);
    Check(bytes.find(entry.Serial) != std::string_view::npos);
    text += entry.Serial + "\t" + entry.State + "\n";
  }
  const auto again = plugin::ParseDeviceList(text);
  Check(again.size() == entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    Check(again[i].Serial == entries[i].Serial && again[i].State == entries[i].State);
  return 0;
}
