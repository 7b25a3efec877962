/*
 * Encodes names and numbers into DNS wire form and takes received messages apart. Decoding rests
 * on TDnsReader, whose sticky failure state lets callers read several fields in a row and test
 * once. TDnsMessageWalk reads the header and the questions in its constructor, which leaves the
 * reader at the first answer, and NextAnswer then moves one record at a time. The names it accepts
 * start with the question's name and grow with the CNAME targets met on the way, so answers must
 * be taken in message order. The record decoders work on their own readers and don't move the
 * walk.
 */
#include "net/DnsWire.h"

namespace net {

namespace {

char AsciiLower(char Ch) {
  return (Ch >= 'A' && Ch <= 'Z') ? char(Ch + ('a' - 'A')) : Ch;
}

// The reader of one piece of record data; false when the data does not lie
// within the message.
bool DataReader(std::string_view Message, size_t Offset, size_t Length, TDnsReader& Reader) {
  // Testing Offset first keeps the subtraction below from wrapping. In a 40-byte message, offset
  // 30 leaves 10 bytes, so Length 11 is refused, while Length 0 at offset 40 passes.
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
  // Each dot gives way to the length byte of the label after it, so the extra bytes are the first
  // length and the final zero: "a.bc" takes 4 + 2 = 6.
  out.reserve(rest.size() + 2);
  if (!rest.empty()) {
    for (;;) {
      const size_t dot = rest.find('.');
      const std::string_view label = rest.substr(0, dot);
      if (label.empty()) return refuse("empty label");
      if (label.size() > DnsMaxLabelLength) return refuse("label over 63 bytes");
      out += char(label.size());
      out.append(label);
      // The extra 1 counts the closing zero byte, which isn't in out yet.
      if (out.size() + 1 > DnsMaxNameLength) return refuse("name over 255 bytes");
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
  }
  out += '\0';
  // Wire is first touched here, after all labels passed, which is what leaves it unchanged on
  // refusal.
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
  // Length bytes go through the lower-casing too, but they are at most 63 and 'A' is 65, so they
  // keep their values.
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

bool TDnsReader::Name(std::string* Text, std::string* Key) {
  if (Text) Text->clear();
  if (Key) Key->clear();
  if (failed_) return false;
  const char* const bytes = message_.data();
  size_t pos = offset_;
  // Where reading continues after the name: set at the first pointer. Until
  // then the labels are the name's own and must end within the limit.
  size_t after = std::string_view::npos;
  size_t bound = limit_;
  size_t wire = 0;
  int jumps = 0;
  for (;;) {
    if (pos >= bound) return Fail(), false;
    const uint8_t length = uint8_t(bytes[pos]);
    if (length >= 0xC0) {
      if (pos + 1 >= bound) return Fail(), false;
      // The low six bits of the first byte are the high part of a 14-bit offset: C0 0C gives 12,
      // the first byte after the header.
      const size_t target = (size_t(length & 0x3F) << 8) | uint8_t(bytes[pos + 1]);
      // Pointing backwards isn't enough to end the loop, as labels at the target may lead forward
      // to the same pointer again. The jump count and the 255-byte limit stop that.
      if (target >= pos || ++jumps > DnsMaxPointerJumps) return Fail(), false;
      if (after == std::string_view::npos) {
        after = pos + 2;
        // The target may lie outside the record data, so from here the message's end is the bound.
        bound = message_.size();
      }
      pos = target;
      continue;
    }
    if (length > DnsMaxLabelLength) return Fail(), false;  // extended label types
    wire += size_t(length) + 1;
    if (wire > DnsMaxNameLength) return Fail(), false;
    if (length == 0) {
      ++pos;
      break;
    }
    // bound - pos still counts the length byte itself, hence >=. With 4 bytes left a label may
    // have at most 3.
    if (length >= bound - pos) return Fail(), false;
    if (Text) {
      // For the first label wire equals length + 1, so the dot is added from the second label on.
      if (wire > size_t(length) + 1) *Text += '.';
      Text->append(bytes + pos + 1, length);
    }
    if (Key) {
      *Key += char(length);
      const size_t at = Key->size();
      Key->append(bytes + pos + 1, length);
      for (size_t i = at; i < Key->size(); ++i) (*Key)[i] = AsciiLower((*Key)[i]);
    }
    pos += size_t(length) + 1;
  }
  if (Key) *Key += '\0';
  // The position moves on success only, and past the first pointer rather than to where the jumps
  // ended.
  offset_ = after == std::string_view::npos ? pos : after;
  return true;
}

bool TDnsReader::CharacterString(std::string& Text) {
  Text.clear();
  // If the length byte is missing, Byte gives 0 and marks the failure, and Bytes(0) then fails as
  // well, so one test after both is enough.
  const uint8_t length = Byte();
  const std::string_view bytes = Bytes(length);
  if (failed_) return false;
  Text.assign(bytes);
  return true;
}

// ---------------------------------------------------------------------------
// The message walk

namespace {
// The names one message may bring into the owner checks (the question's and
// CNAME targets), and the names remembered for pointers to them.
constexpr size_t kMaxOwners = 32;
constexpr size_t kMaxKnownNames = 8;
}  // namespace

TDnsMessageWalk::TDnsMessageWalk(std::string_view Message, bool DecodeNames)
    : message_(Message), reader_(Message), decode_names_(DecodeNames) {
  if (Message.size() < DnsHeaderSize) return;
  header_.ID = reader_.Word();
  header_.Flags = reader_.Word();
  header_.QDCount = reader_.Word();
  header_.ANCount = reader_.Word();
  header_.NSCount = reader_.Word();
  header_.ARCount = reader_.Word();
  // The later questions are of no interest, but they must be stepped over to find where the
  // answers start.
  for (uint32_t i = 0; i < header_.QDCount; ++i) {
    const size_t offset = reader_.Offset();
    if (i == 0) {
      question_.NameOffset = offset;
      if (!reader_.Name(decode_names_ ? &question_.Name : nullptr, &question_.Key)) return;
      question_.Type = reader_.Word();
      question_.Class = reader_.Word();
    } else {
      if (!reader_.Name(nullptr, nullptr)) return;
      reader_.Skip(4);
    }
    if (reader_.Failed()) return;
  }
  // Remember stops at this capacity, so known_ isn't reallocated and the key pointers ReadOwner
  // returns into it stay valid.
  known_.reserve(kMaxKnownNames);
  if (header_.QDCount > 0) {
    owners_.push_back(question_.Key);
    Remember(question_.NameOffset, question_.Key, question_.Name);
  }
  valid_ = true;
}

void TDnsMessageWalk::Remember(size_t Offset, const std::string& Key, const std::string& Text) {
  if (known_.size() < kMaxKnownNames) known_.push_back({Offset, Key, Text});
}

bool TDnsMessageWalk::IsOwner(const std::string& Key) const {
  for (const std::string& owner : owners_)
    if (owner == Key) return true;
  return false;
}

const std::string* TDnsMessageWalk::ReadOwner(std::string& Text) {
  // Many answers name their owner by a pointer to the question, so a two-byte pointer to a
  // remembered offset is answered without decoding the name again.
  const size_t pos = reader_.Offset();
  if (pos + 1 < message_.size() && uint8_t(message_[pos]) >= 0xC0) {
    const size_t target = (size_t(uint8_t(message_[pos]) & 0x3F) << 8) | uint8_t(message_[pos + 1]);
    for (const TKnownName& known : known_) {
      if (known.Offset != target || target >= pos) continue;
      reader_.Skip(2);
      if (decode_names_) Text = known.Text;
      return &known.Key;
    }
  }
  if (!reader_.Name(decode_names_ ? &Text : nullptr, &scratch_key_)) return nullptr;
  Remember(pos, scratch_key_, Text);
  return &scratch_key_;
}

bool TDnsMessageWalk::NextAnswer(TDnsAnswerEntry& Answer) {
  if (!valid_ || failed_ || answers_read_ >= header_.ANCount) return false;
  ++answers_read_;
  Answer.Name.clear();
  Answer.NameOffset = reader_.Offset();
  const std::string* key = ReadOwner(Answer.Name);
  Answer.Type = reader_.Word();
  Answer.Class = reader_.Word();
  Answer.TTL = reader_.DWord();
  Answer.DataLength = reader_.Word();
  Answer.DataOffset = reader_.Offset();
  reader_.Skip(Answer.DataLength);
  // The fields above are read without tests, since a failed reader gives zeros. The checks made
  // here cover the owner name, the record header and the data length.
  if (!key || reader_.Failed()) {
    failed_ = true;
    return false;
  }
  Answer.Accepted = Answer.Class == DnsClassIN && IsOwner(*key);
  // For the question a, the answers "a CNAME b" and then "b A" are both accepted. In reverse order
  // the A record is refused, because b isn't an owner yet.
  if (Answer.Accepted && Answer.Type == DnsTypeCNAME && owners_.size() < kMaxOwners) {
    TDnsReader data(message_, Answer.DataOffset, Answer.DataOffset + Answer.DataLength);
    std::string target, target_key;
    // A target that can't be read doesn't fail the walk: the record is still returned, but its
    // target doesn't become an owner.
    if (data.Name(decode_names_ ? &target : nullptr, &target_key)) {
      Remember(Answer.DataOffset, target_key, target);
      owners_.push_back(std::move(target_key));
    }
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
  // Empty data gives true with an empty text. The bytes 2 'a' 'b' 1 'c' give "abc".
  while (reader.Remaining() > 0) {
    if (!reader.CharacterString(piece)) return false;
    Text += piece;
  }
  return true;
}

}  // namespace net
