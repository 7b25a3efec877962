// The packets of the ADB sync sub-protocol: the requests the client sends
// (an id, a 32-bit little-endian length or value, data) and the replies it
// reads, from any source of exact reads: the STAT and STA2 replies to a stat
// and the headers of a pull's data stream. The client (plugin/ADBLib.h)
// reads them from its socket; the fuzz targets from memory. Part of ADBLib.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plugin/HostReplies.h"

namespace plugin {

// The largest DATA packet of the protocol (a push sends 65535 bytes a
// packet, a pull receives up to 64 KiB a packet).
constexpr uint32_t MaxSyncData = 65536;
// The bytes a push sends in one DATA packet.
constexpr uint32_t PushChunk = 65535;

// A sync request: Id cut or padded with zero bytes to 4 bytes, then the
// 32-bit little-endian length of Data (or Value when it is not -1: the
// time of "DONE"), then Data.
std::string BuildSyncRequest(std::string_view Id, std::string_view Data, int64_t Value = -1);

// The little-endian numbers of the replies.
uint32_t ReadLe32(const char* Bytes);
uint64_t ReadLe64(const char* Bytes);

// The reply to a STA2 request.
struct TADBStat2Rec {
  std::string Id;  // "STA2"
  uint32_t Error = 0;
  int64_t Dev = 0;
  int64_t Ino = 0;
  uint32_t Mode = 0;  // 0: the path does not exist
  uint32_t NLink = 0;
  uint32_t UID = 0;
  uint32_t GID = 0;
  int64_t Size = 0;
  int64_t ATime = 0;
  int64_t MTime = 0;  // Unix seconds
  int64_t CTime = 0;
};

// The reply to a STAT or STA2 request as read.
struct TStatReply {
  bool Complete = false;  // a whole STAT (16 bytes) or STA2 (72 bytes) reply came
  bool Failed = false;    // the server answered "FAIL" with a text (FailText)
  std::string Raw;        // every byte read
  std::string FailText;
  std::string Fault;  // empty, or what broke the protocol (for the log)
  TADBStat2Rec Stat;  // of a STAT reply only Mode, Size and MTime (32 bits each)
};

// Reads the reply to "STAT" (V2 false) or "STA2" (V2 true): the 4-byte id
// first; "FAIL" is followed by a 32-bit little-endian length and that many
// bytes of text (at most MaxSyncReplyPayload); the id asked for by the rest
// of its reply (12 or 68 bytes). Any other id, a length beyond the limit or
// a read that fails ends the read as a fault. Never raises but what Read
// raises.
TStatReply ReadStatReply(const TExactReader& Read, bool V2);

// One header of a pull's data stream.
struct TSyncDataHeader {
  enum TKind { shData, shDone, shFail, shFault };
  TKind Kind = shFault;
  uint32_t Length = 0;   // shData: the bytes of file content that follow
  std::string FailText;  // shFail: the server's text
  std::string Fault;     // shFault: what broke the protocol
};

// Reads one 8-byte header of a pull: "DATA" with a length of at most
// MaxSyncData (the content is left to the caller), "DONE", or "FAIL" with
// its text (read here, at most MaxSyncReplyPayload bytes). Anything else,
// and a read that fails, is a fault. Never raises but what Read raises.
TSyncDataHeader ReadSyncDataHeader(const TExactReader& Read);

}  // namespace plugin
