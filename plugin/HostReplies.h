// The replies of the ADB server's host protocol, read from any source of
// exact reads: the status reply ("OKAY" or "FAIL", a length, a payload) and
// the device list of "host:devices". The client (plugin/ADBLib.h) reads them
// from its socket; the fuzz targets from memory. Part of ADBLib.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plugin {

// Reads exactly Count bytes into Buffer; false when they cannot all be had
// (the source closed, went silent past its time-out, or failed).
using TExactReader = std::function<bool(char* Buffer, int32_t Count)>;

// The largest payload a sync status reply may announce (its length is a
// 32-bit number; the sync protocol's packets carry at most 64 KiB).
constexpr uint32_t MaxSyncReplyPayload = 65536;

// One status reply as read.
struct TStatusReply {
  std::string Status;   // the status bytes as they came (fewer than 4 when cut off)
  bool Okay = false;    // the status is "OKAY" and everything asked for was read
  bool Failed = false;  // the status is "FAIL" and its text was read (Payload)
  std::string Payload;  // the payload of an "OKAY", the text of a "FAIL"
  std::string Fault;    // empty, or what broke the protocol (for the log)
};

// Reads one status reply: four status bytes; with SyncReply four more, the
// payload length as a 32-bit little-endian number; then, for a "FAIL", and
// for an "OKAY" when WantPayload, the payload: its length is those four
// bytes (SyncReply) or four hexadecimal digits of either case, and exactly
// that many bytes follow. Anything else ends the read as a fault: a status
// that is neither "OKAY" nor "FAIL" (nothing more is read), a length that is
// not four hexadecimal digits, a sync length above MaxSyncReplyPayload, or a
// read that fails. Never raises but what Read raises.
TStatusReply ReadStatusReply(const TExactReader& Read, bool WantPayload, bool SyncReply);

// The value of four hexadecimal digits (either case); -1 for any other text.
int32_t ParseHexLength(std::string_view Text);

// One line of the device list: a serial and the state the server reports
// for it ("device", "offline", "unauthorized", ...).
struct TDeviceListEntry {
  std::string Serial;
  std::string State;
};

// The device list of a "host:devices" payload: the text split at line
// feeds into lines trimmed of blanks and control characters, empty ones
// left out; the serial of a line is its text before the first TAB
// (trimmed), the state the text after it (trimmed; empty without a TAB).
std::vector<TDeviceListEntry> ParseDeviceList(std::string_view Reply);

}  // namespace plugin
