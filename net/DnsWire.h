// The DNS wire format (RFC 1035): a writer that encodes names, headers and
// records, a bounded reader over one received message, and the walk over a
// message's header, questions and answers that every decoder of the resolver
// and its callers goes through. Sockets and network clients (part of
// DNSQueryUnit).
//
// Messages come from the network: every read is checked against the end of
// the message (or of the record data being decoded), names are limited to
// 255 bytes on the wire and compression pointers must point backwards, so no
// input makes a read leave the message or a walk run without end. Nothing
// here raises; failures are reported by result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// Record types and the class the resolver knows.
inline constexpr int32_t DnsTypeA = 1;
inline constexpr int32_t DnsTypeNS = 2;
inline constexpr int32_t DnsTypeCNAME = 5;
inline constexpr int32_t DnsTypeSOA = 6;
inline constexpr int32_t DnsTypePTR = 12;
inline constexpr int32_t DnsTypeMX = 15;
inline constexpr int32_t DnsTypeTXT = 16;
inline constexpr int32_t DnsTypeAAAA = 28;
inline constexpr int32_t DnsTypeSRV = 33;
inline constexpr int32_t DnsTypeNAPTR = 35;
inline constexpr int32_t DnsTypeALL = 255;
inline constexpr int32_t DnsClassIN = 1;

// Header flag bits and response codes.
inline constexpr uint16_t DnsFlagQR = 0x8000;
inline constexpr uint16_t DnsFlagAA = 0x0400;
inline constexpr uint16_t DnsFlagTC = 0x0200;
inline constexpr uint16_t DnsFlagRD = 0x0100;
inline constexpr uint16_t DnsFlagRA = 0x0080;
inline constexpr int32_t DnsRcodeNoError = 0;
inline constexpr int32_t DnsRcodeServerFailure = 2;
inline constexpr int32_t DnsRcodeNameError = 3;
inline constexpr int32_t DnsRcodeRefused = 5;

// Limits of names on the wire (RFC 1035 section 2.3.4) and of the pointer
// jumps one name may take.
inline constexpr size_t DnsMaxNameLength = 255;
inline constexpr size_t DnsMaxLabelLength = 63;
inline constexpr int DnsMaxPointerJumps = 127;
inline constexpr size_t DnsHeaderSize = 12;

// ---------------------------------------------------------------------------
// Writing

// Appends the wire form of Name to Wire: each dot-separated label as a length
// byte and its bytes, then a zero byte. A single final dot (the absolute
// form) adds no label; "" and "." are the root name. False, with Wire
// unchanged and Why (when given) telling the reason, for an empty label
// ("a..b", ".a"), a label over 63 bytes or a name over 255 bytes on the wire.
bool AppendDnsName(std::string& Wire, std::string_view Name, std::string* Why = nullptr);

// Appends numbers in network byte order.
void AppendDnsWord(std::string& Wire, uint16_t Value);
void AppendDnsDWord(std::string& Wire, uint32_t Value);

// ---------------------------------------------------------------------------
// Reading

// A cursor over one message, bounded by Limit (the end of the message, or of
// the record data being decoded). A read past Limit sets Failed and gives 0
// or an empty value; once failed, every further read fails too. Compression
// pointers inside names may point anywhere before themselves in the whole
// message.
class TDnsReader {
 public:
  // Starts at Offset; Limit beyond the message means the message's end.
  explicit TDnsReader(std::string_view Message, size_t Offset = 0,
                      size_t Limit = std::string_view::npos);

  uint8_t Byte() { return Need(1) ? uint8_t(message_[offset_++]) : 0; }
  uint16_t Word() {
    if (!Need(2)) return 0;
    const uint16_t value =
        uint16_t((uint8_t(message_[offset_]) << 8) | uint8_t(message_[offset_ + 1]));
    offset_ += 2;
    return value;
  }
  uint32_t DWord() {
    const uint32_t high = Word();
    const uint32_t low = Word();
    return failed_ ? 0 : (high << 16) | low;
  }
  // Count bytes as a view into the message.
  std::string_view Bytes(size_t Count) {
    if (!Need(Count)) return {};
    const std::string_view bytes = message_.substr(offset_, Count);
    offset_ += Count;
    return bytes;
  }
  void Skip(size_t Count) {
    if (Need(Count)) offset_ += Count;
  }
  // A name (RFC 1035 section 4.1.4) as dot-joined labels ("" for the root),
  // following compression pointers, into Text and Key where given (nullptr:
  // not wanted). Key receives the name's uncompressed wire form with ASCII
  // letters lower-cased: equal keys are equal names. False (and Failed) for
  // a pointer that does not point before itself, more than 127 jumps, a
  // label type other than length or pointer, more than 255 bytes on the
  // wire, or any byte outside the message; the labels of the name itself
  // must end within Limit.
  bool Name(std::string* Text, std::string* Key);
  bool Name(std::string& Text, std::string* Key = nullptr) { return Name(&Text, Key); }
  // One character-string: a length byte and that many bytes.
  bool CharacterString(std::string& Text);

  bool Failed() const { return failed_; }
  void Fail() { failed_ = true; }
  size_t Offset() const { return offset_; }
  size_t Limit() const { return limit_; }
  size_t Remaining() const { return failed_ ? 0 : limit_ - offset_; }
  std::string_view Message() const { return message_; }

 private:
  bool Need(size_t Count) {
    if (failed_ || Count > limit_ - offset_) {
      failed_ = true;
      return false;
    }
    return true;
  }

  std::string_view message_;
  size_t offset_;
  size_t limit_;
  bool failed_ = false;
};

// The name key of Text (the lower-cased wire form AppendDnsName gives); ""
// for a name AppendDnsName refuses.
std::string DnsNameKey(std::string_view Text);

// ---------------------------------------------------------------------------
// The message walk

// The 12-byte header, in host order.
struct TDnsHeader {
  uint16_t ID = 0;
  uint16_t Flags = 0;
  uint16_t QDCount = 0;
  uint16_t ANCount = 0;
  uint16_t NSCount = 0;
  uint16_t ARCount = 0;

  bool QR() const { return (Flags & DnsFlagQR) != 0; }
  int32_t OpCode() const { return (Flags >> 11) & 15; }
  int32_t ResponseCode() const { return Flags & 15; }
};

// A question entry; Key is the name's key (DnsNameKey form), NameOffset
// where the name starts in the message.
struct TDnsQuestionEntry {
  std::string Name;
  std::string Key;
  size_t NameOffset = 0;
  uint16_t Type = 0;
  uint16_t Class = 0;
};

// One resource record of the answer section: its owner Name starts at
// NameOffset, its data is DataLength bytes at DataOffset of the message
// (within it). Accepted is false for an answer the owner and class checks
// refuse: its class is not IN, or its owner is neither the first question's
// name nor a name reached through the accepted CNAME answers before it
// (names compared without regard to ASCII case; at most 32 names per
// message are followed).
struct TDnsAnswerEntry {
  std::string Name;
  size_t NameOffset = 0;
  uint16_t Type = 0;
  uint16_t Class = 0;
  uint32_t TTL = 0;
  uint16_t DataLength = 0;
  size_t DataOffset = 0;
  bool Accepted = false;
};

// Walks one message: the constructor reads the header and all QDCOUNT
// questions (the first one is kept), then NextAnswer gives the ANCOUNT
// answers one by one. Authority and additional records are not read. A
// message without questions has no answer that passes the checks.
//
//   TDnsMessageWalk walk(message);
//   TDnsAnswerEntry answer;
//   while (walk.NextAcceptedAnswer(answer)) { ... decode the data ... }
//   if (walk.Failed()) { ... the message was malformed ... }
class TDnsMessageWalk {
 public:
  // DecodeNames false leaves the Name texts of the entries empty (their
  // offsets and keys are still read), for callers that decode names only
  // when asked.
  explicit TDnsMessageWalk(std::string_view Message, bool DecodeNames = true);

  // False when the message is shorter than a header or a question does not
  // fit in it; nothing else may be used then.
  bool Valid() const { return valid_; }
  const TDnsHeader& Header() const { return header_; }
  bool HasQuestion() const { return header_.QDCount > 0 && valid_; }
  const TDnsQuestionEntry& Question() const { return question_; }
  std::string_view Message() const { return message_; }

  // The next answer, refused ones included (see TDnsAnswerEntry). False at
  // the end of the answer section and when the message is malformed (an
  // owner name that cannot be read, a record header or data running past the
  // end); Failed() tells the two apart.
  bool NextAnswer(TDnsAnswerEntry& Answer);
  // The next answer that passes the checks; refused ones are skipped.
  bool NextAcceptedAnswer(TDnsAnswerEntry& Answer);
  bool Failed() const { return failed_; }

 private:
  // A name read before at Offset: a pointer to it needs no second reading.
  struct TKnownName {
    size_t Offset;
    std::string Key;
    std::string Text;
  };
  // Reads the name at the reader into Text (when names are decoded) and
  // returns its key, from the known names where it is a pointer to one.
  const std::string* ReadOwner(std::string& Text);
  void Remember(size_t Offset, const std::string& Key, const std::string& Text);
  bool IsOwner(const std::string& Key) const;

  std::string_view message_;
  TDnsReader reader_;
  bool decode_names_;
  TDnsHeader header_;
  TDnsQuestionEntry question_;
  std::vector<std::string> owners_;
  std::vector<TKnownName> known_;
  std::string scratch_key_;
  uint16_t answers_read_ = 0;
  bool valid_ = false;
  bool failed_ = false;
};

// ---------------------------------------------------------------------------
// Record data

// SRV data (RFC 2782).
struct TDnsSRV {
  uint16_t Priority = 0;
  uint16_t Weight = 0;
  uint16_t Port = 0;
  std::string Target;
};

// NAPTR data (RFC 3403).
struct TDnsNAPTR {
  uint16_t Order = 0;
  uint16_t Preference = 0;
  std::string Flags;
  std::string Service;
  std::string Regexp;
  std::string Replacement;
};

// Decode record data of Length bytes at Offset of Message (Length npos: up to
// the end of the message). False when the data is too short or its name
// cannot be read; the record is then unspecified.
bool DecodeSRVData(std::string_view Message, size_t Offset, size_t Length, TDnsSRV& Record);
bool DecodeNAPTRData(std::string_view Message, size_t Offset, size_t Length, TDnsNAPTR& Record);

// TXT data: every character-string of the data, concatenated without
// separator. False when a string runs past the data.
bool DecodeTXTData(std::string_view Message, size_t Offset, size_t Length, std::string& Text);

}  // namespace net
