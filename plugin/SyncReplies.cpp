/*
 * Turns sync requests into bytes and replies into structs, pulling reply bytes through the
 * caller's reader. Each parser gathers a reply in one buffer that ReadMore extends, so field
 * offsets count from the reply's first byte, the id included. The id decides how much more is
 * read; asking for too much would take bytes of the next packet or wait for ones that never come.
 * Protocol breaks come back as text in Fault, with the success flags or kind left at their
 * defaults.
 */
#include "plugin/SyncReplies.h"

namespace plugin {

namespace {

void AppendLe32(std::string& Out, uint32_t Value) {
  for (int i = 0; i < 4; ++i) Out += char((Value >> (8 * i)) & 0xFF);
}

// Appends Count bytes read to Raw; false when they cannot all be had.
bool ReadMore(const TExactReader& Read, std::string& Raw, uint32_t Count) {
  const size_t start = Raw.size();
  // The buffer grows first so that the reader can write straight into it; a failed read shrinks it
  // back to the bytes of earlier reads.
  Raw.resize(start + Count);
  if (Count == 0 || Read(Raw.data() + start, int32_t(Count))) return true;
  Raw.resize(start);
  return false;
}

// Reads a FAIL text whose length is the 4 bytes at Raw[4..8).
bool ReadFailText(const TExactReader& Read, std::string& Raw, std::string& Text,
                  std::string& Fault) {
  const uint32_t length = ReadLe32(Raw.data() + 4);
  // Checked before ReadMore, which would otherwise allocate whatever length the peer claims.
  if (length > MaxSyncReplyPayload) {
    Fault = "the failure text of " + std::to_string(length) + " bytes is too long";
    return false;
  }
  if (!ReadMore(Read, Raw, length)) {
    Fault = "the failure text could not be read";
    return false;
  }
  Text = Raw.substr(8);
  return true;
}

}  // namespace

std::string BuildSyncRequest(std::string_view Id, std::string_view Data, int64_t Value) {
  std::string packet(Id.substr(0, 4));
  packet.resize(4, '\0');
  // With Value 258 the four bytes are 02 01 00 00; a Value beyond 32 bits keeps its low half.
  AppendLe32(packet, Value == -1 ? uint32_t(Data.size()) : uint32_t(Value));
  packet += Data;
  return packet;
}

uint32_t ReadLe32(const char* Bytes) {
  uint32_t value = 0;
  // Without the uint8_t cast a byte of 0x80 or more would, where char is signed, overwrite the
  // higher bytes gathered so far.
  for (int i = 3; i >= 0; --i) value = (value << 8) | uint8_t(Bytes[i]);
  return value;
}

uint64_t ReadLe64(const char* Bytes) {
  // Widened before the shift, as shifting a 32-bit value by 32 is undefined.
  return uint64_t(ReadLe32(Bytes)) | (uint64_t(ReadLe32(Bytes + 4)) << 32);
}

TStatReply ReadStatReply(const TExactReader& Read, bool V2) {
  TStatReply reply;
  if (!ReadMore(Read, reply.Raw, 4)) {
    reply.Fault = "the reply could not be read";
    return reply;
  }
  const std::string_view id(reply.Raw.data(), 4);
  if (id == "FAIL") {
    if (!ReadMore(Read, reply.Raw, 4)) {
      reply.Fault = "the failure text's length could not be read";
      return reply;
    }
    reply.Failed = ReadFailText(Read, reply.Raw, reply.FailText, reply.Fault);
    return reply;
  }
  if (id != (V2 ? "STA2" : "STAT")) {
    reply.Fault = "the reply is neither " + std::string(V2 ? "STA2" : "STAT") + " nor FAIL";
    return reply;
  }
  if (!ReadMore(Read, reply.Raw, V2 ? 68 : 12)) {
    reply.Fault = "the reply was cut off";
    return reply;
  }
  const char* b = reply.Raw.data();
  TADBStat2Rec& stat = reply.Stat;
  stat.Id = std::string(id);
  if (V2) {
    stat.Error = ReadLe32(b + 4);
    stat.Dev = int64_t(ReadLe64(b + 8));
    stat.Ino = int64_t(ReadLe64(b + 16));
    stat.Mode = ReadLe32(b + 24);
    stat.NLink = ReadLe32(b + 28);
    stat.UID = ReadLe32(b + 32);
    stat.GID = ReadLe32(b + 36);
    stat.Size = int64_t(ReadLe64(b + 40));
    stat.ATime = int64_t(ReadLe64(b + 48));
    stat.MTime = int64_t(ReadLe64(b + 56));
    stat.CTime = int64_t(ReadLe64(b + 64));
  } else {
    stat.Mode = ReadLe32(b + 4);
    stat.Size = ReadLe32(b + 8);
    stat.MTime = ReadLe32(b + 12);
  }
  reply.Complete = true;
  return reply;
}

TSyncDataHeader ReadSyncDataHeader(const TExactReader& Read) {
  TSyncDataHeader header;
  std::string raw;
  if (!ReadMore(Read, raw, 8)) {
    header.Fault = "the header could not be read";
    return header;
  }
  const std::string_view id(raw.data(), 4);
  header.Length = ReadLe32(raw.data() + 4);
  if (id == "DATA") {
    // Kind is set after this test, so an oversized packet stays shFault; exactly 65536 bytes still
    // pass.
    if (header.Length > MaxSyncData) {
      header.Fault = "a data packet of " + std::to_string(header.Length) + " bytes is too long";
      return header;
    }
    header.Kind = TSyncDataHeader::shData;
  } else if (id == "DONE") {
    header.Kind = TSyncDataHeader::shDone;
  } else if (id == "FAIL") {
    // Kind stays shFault when the text is too long or cut short.
    if (ReadFailText(Read, raw, header.FailText, header.Fault))
      header.Kind = TSyncDataHeader::shFail;
  } else {
    header.Fault = "the header is neither DATA, DONE nor FAIL";
  }
  return header;
}

}  // namespace plugin
