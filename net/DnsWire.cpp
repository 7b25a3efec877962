#include "net/DnsWire.h"

namespace net {

namespace {

char AsciiLower(char Ch) {
  return (Ch >= 'A' && Ch <= 'Z') ? char(Ch + ('a' - 'A')) : Ch;
}

// The reader of one piece of record data; false when the data does not lie
// within the message.
bool DataReader(std::string_view Message, size_t Offset, size_t Length, TDnsReader& Reader) {
  if (Offset > Message.size()) return false;
  if (Length != std::string_view::npos && Length > Message.size() - Offset) return false;
  Reader = TDnsReader(Message, Offset,
                      Length == std::string_view::npos ? Message.size() : Offset + Length);
  return !Reader.Failed();
}

}  // namespace

// ---------------------------------------------------------------------------
// Writing

bool AppendDnsName(std::string& Wire, std::string_view Name, std::string* Why) {
  const auto refuse = [Why](const char* Reason) {
    if (Why) *Why = Reason;
    return false;
  };
  std::string_view rest = Name;
  if (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
  std::string out;
  out.reserve(rest.size() + 2);
  if (!rest.empty()) {
    for (;;) {
      const size_t dot = rest.find('.');
      const std::string_view label = rest.substr(0, dot);
      if (label.empty()) return refuse("empty label");
      if (label.size() > DnsMaxLabelLength) return refuse("label over 63 bytes");
      out += char(label.size());
      out.append(label);
      if (out.size() + 1 > DnsMaxNameLength) return refuse("name over 255 bytes");
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
  }
  out += '\0';
  Wire += out;
  return true;
}

void AppendDnsWord(std::string& Wire, uint16_t Value) {
  Wire += char(Value >> 8);
  Wire += char(Value & 0xFF);
}

void AppendDnsDWord(std::string& Wire, uint32_t Value) {
  AppendDnsWord(Wire, uint16_t(Value >> 16));
  AppendDnsWord(Wire, uint16_t(Value & 0xFFFF));
}

std::string DnsNameKey(std::string_view Text) {
  std::string key;
  if (!AppendDnsName(key, Text)) return {};
  for (char& ch : key) ch = AsciiLower(ch);
  return key;
}

// ---------------------------------------------------------------------------
// Reading

TDnsReader::TDnsReader(std::string_view Message, size_t Offset, size_t Limit)
    : message_(Message), offset_(Offset), limit_(Limit < Message.size() ? Limit : Message.size()) {
  if (offset_ > limit_) {
    failed_ = true;
    offset_ = limit_;
  }
}

bool TDnsReader::Need(size_t Count) {
  if (failed_ || Count > limit_ - offset_) {
    failed_ = true;
    return false;
  }
  return true;
}

uint8_t TDnsReader::Byte() {
  if (!Need(1)) return 0;
  return uint8_t(message_[offset_++]);
}

uint16_t TDnsReader::Word() {
  if (!Need(2)) return 0;
  const uint16_t value =
      uint16_t((uint8_t(message_[offset_]) << 8) | uint8_t(message_[offset_ + 1]));
  offset_ += 2;
  return value;
}

uint32_t TDnsReader::DWord() {
  const uint32_t high = Word();
  const uint32_t low = Word();
  return failed_ ? 0 : (high << 16) | low;
}

std::string_view TDnsReader::Bytes(size_t Count) {
  if (!Need(Count)) return {};
  const std::string_view bytes = message_.substr(offset_, Count);
  offset_ += Count;
  return bytes;
}

void TDnsReader::Skip(size_t Count) {
  if (Need(Count)) offset_ += Count;
}

bool TDnsReader::Name(std::string& Text, std::string* Key) {
  Text.clear();
  if (Key) Key->clear();
  if (failed_) return false;
  std::string key;
  size_t pos = offset_;
  // Where reading continues after the name: set at the first pointer. Until
  // then the labels are the name's own and must end within the limit.
  size_t after = std::string_view::npos;
  size_t wire = 0;
  int jumps = 0;
  for (;;) {
    const size_t bound = after == std::string_view::npos ? limit_ : message_.size();
    if (pos >= bound) return Fail(), false;
    const uint8_t length = uint8_t(message_[pos]);
    if ((length & 0xC0) == 0xC0) {
      if (pos + 1 >= bound) return Fail(), false;
      const size_t target = (size_t(length & 0x3F) << 8) | uint8_t(message_[pos + 1]);
      if (target >= pos || ++jumps > DnsMaxPointerJumps) return Fail(), false;
      if (after == std::string_view::npos) after = pos + 2;
      pos = target;
      continue;
    }
    if ((length & 0xC0) != 0) return Fail(), false;  // extended label types
    wire += size_t(length) + 1;
    if (wire > DnsMaxNameLength) return Fail(), false;
    if (length == 0) {
      ++pos;
      break;
    }
    if (length >= bound - pos) return Fail(), false;
    const std::string_view label = message_.substr(pos + 1, length);
    if (!key.empty()) Text += '.';
    Text.append(label);
    key += char(length);
    for (char ch : label) key += AsciiLower(ch);
    pos += size_t(length) + 1;
  }
  key += '\0';
  offset_ = after == std::string_view::npos ? pos : after;
  if (Key) *Key = std::move(key);
  return true;
}

bool TDnsReader::CharacterString(std::string& Text) {
  Text.clear();
  const uint8_t length = Byte();
  const std::string_view bytes = Bytes(length);
  if (failed_) return false;
  Text.assign(bytes);
  return true;
}

// ---------------------------------------------------------------------------
// The message walk

TDnsMessageWalk::TDnsMessageWalk(std::string_view Message) : message_(Message), reader_(Message) {
  if (Message.size() < DnsHeaderSize) return;
  header_.ID = reader_.Word();
  header_.Flags = reader_.Word();
  header_.QDCount = reader_.Word();
  header_.ANCount = reader_.Word();
  header_.NSCount = reader_.Word();
  header_.ARCount = reader_.Word();
  for (uint32_t i = 0; i < header_.QDCount; ++i) {
    TDnsQuestionEntry entry;
    if (!reader_.Name(entry.Name, &entry.Key)) return;
    entry.Type = reader_.Word();
    entry.Class = reader_.Word();
    if (reader_.Failed()) return;
    if (i == 0) question_ = std::move(entry);
  }
  if (header_.QDCount > 0) owners_.insert(question_.Key);
  valid_ = true;
}

bool TDnsMessageWalk::NextAnswer(TDnsAnswerEntry& Answer) {
  if (!valid_ || failed_ || answers_read_ >= header_.ANCount) return false;
  ++answers_read_;
  std::string key;
  reader_.Name(Answer.Name, &key);
  Answer.Type = reader_.Word();
  Answer.Class = reader_.Word();
  Answer.TTL = reader_.DWord();
  Answer.DataLength = reader_.Word();
  Answer.DataOffset = reader_.Offset();
  reader_.Skip(Answer.DataLength);
  if (reader_.Failed()) {
    failed_ = true;
    return false;
  }
  Answer.Accepted = Answer.Class == DnsClassIN && owners_.count(key) != 0;
  if (Answer.Accepted && Answer.Type == DnsTypeCNAME) {
    TDnsReader data(message_, Answer.DataOffset, Answer.DataOffset + Answer.DataLength);
    std::string target, target_key;
    if (data.Name(target, &target_key)) owners_.insert(std::move(target_key));
  }
  return true;
}

bool TDnsMessageWalk::NextAcceptedAnswer(TDnsAnswerEntry& Answer) {
  while (NextAnswer(Answer))
    if (Answer.Accepted) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Record data

bool DecodeSRVData(std::string_view Message, size_t Offset, size_t Length, TDnsSRV& Record) {
  TDnsReader reader(Message);
  if (!DataReader(Message, Offset, Length, reader)) return false;
  Record.Priority = reader.Word();
  Record.Weight = reader.Word();
  Record.Port = reader.Word();
  return reader.Name(Record.Target) && !reader.Failed();
}

bool DecodeNAPTRData(std::string_view Message, size_t Offset, size_t Length, TDnsNAPTR& Record) {
  TDnsReader reader(Message);
  if (!DataReader(Message, Offset, Length, reader)) return false;
  Record.Order = reader.Word();
  Record.Preference = reader.Word();
  return reader.CharacterString(Record.Flags) && reader.CharacterString(Record.Service) &&
         reader.CharacterString(Record.Regexp) && reader.Name(Record.Replacement);
}

bool DecodeTXTData(std::string_view Message, size_t Offset, size_t Length, std::string& Text) {
  Text.clear();
  TDnsReader reader(Message);
  if (!DataReader(Message, Offset, Length, reader)) return false;
  std::string piece;
  while (reader.Remaining() > 0) {
    if (!reader.CharacterString(piece)) return false;
    Text += piece;
  }
  return true;
}

}  // namespace net
