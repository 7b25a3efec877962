/*
 * Turns the bytes of ADB server replies into plain records. A status reply is pulled through the
 * caller's reader strictly in wire order, since each field decides whether and how much to read
 * next; the first failure stops the read and is described in Fault. The device list is parsed
 * separately, from text already in memory.
 */
#include "plugin/HostReplies.h"

#include "core/StringFormat.h"

namespace plugin {

namespace {

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// Reads Count bytes into Text; false when they cannot all be had.
bool ReadText(const TExactReader& Read, std::string& Text, uint32_t Count) {
  Text.assign(Count, '\0');
  // An empty payload succeeds without calling Read.
  if (Count == 0) return true;
  if (Read(Text.data(), static_cast<int32_t>(Count))) return true;
  Text.clear();
  return false;
}

}  // namespace

int32_t ParseHexLength(std::string_view Text) {
  if (Text.size() != 4) return -1;
  int32_t value = 0;
  for (char c : Text) {
    const int digit = HexDigit(c);
    if (digit < 0) return -1;
    // "001a" gives 0, 0, 1, then 1 * 16 + 10 = 26. Four digits reach at most 65535, so the value
    // can't overflow or collide with -1.
    value = value * 16 + digit;
  }
  return value;
}

TStatusReply ReadStatusReply(const TExactReader& Read, bool WantPayload, bool SyncReply) {
  TStatusReply reply;
  if (!ReadText(Read, reply.Status, 4)) {
    reply.Fault = "the status could not be read";
    return reply;
  }
  const bool okay = reply.Status == "OKAY";
  const bool failed = reply.Status == "FAIL";
  if (!okay && !failed) {
    reply.Fault = "the status is neither OKAY nor FAIL";
    return reply;
  }
  uint32_t length = 0;
  if (SyncReply) {
    std::string field;
    if (!ReadText(Read, field, 4)) {
      reply.Fault = "the sync length could not be read";
      return reply;
    }
    // Starts at the last byte, the most significant: 05 01 00 00 gives 0x0105 = 261. The cast
    // stops bytes from 0x80 up being sign-extended.
    for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<uint8_t>(field[size_t(i)]);
    // Checked before ReadText allocates that many bytes. An "OKAY" whose payload isn't wanted
    // skips the limit, as its length goes unused.
    if (length > MaxSyncReplyPayload && (failed || WantPayload)) {
      reply.Fault = "the sync length " + std::to_string(length) + " is too large";
      return reply;
    }
  }
  if (failed || WantPayload) {
    if (!SyncReply) {
      std::string field;
      if (!ReadText(Read, field, 4)) {
        reply.Fault = "the length could not be read";
        return reply;
      }
      const int32_t value = ParseHexLength(field);
      if (value < 0) {
        reply.Fault = "the length is not four hexadecimal digits";
        return reply;
      }
      length = static_cast<uint32_t>(value);
    }
    if (!ReadText(Read, reply.Payload, length)) {
      reply.Fault = "the payload of " + std::to_string(length) + " bytes could not be read";
      return reply;
    }
  }
  // Set only here, so a reply with a Fault has both flags false.
  reply.Okay = okay;
  reply.Failed = failed;
  return reply;
}

std::vector<TDeviceListEntry> ParseDeviceList(std::string_view Reply) {
  std::vector<TDeviceListEntry> entries;
  size_t start = 0;
  while (start <= Reply.size()) {
    size_t end = Reply.find('\n', start);
    if (end == std::string_view::npos) end = Reply.size();
    const std::string line = core::TrimFast(std::string(Reply.substr(start, end - start)));
    start = end + 1;
    if (line.empty()) continue;
    const size_t tab = line.find('\t');
    TDeviceListEntry entry;
    // Without a TAB, tab is npos and substr takes the whole line as the serial.
    entry.Serial = core::TrimFast(line.substr(0, tab));
    if (tab != std::string::npos) entry.State = core::TrimFast(line.substr(tab + 1));
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace plugin
