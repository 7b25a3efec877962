// The small BER (ASN.1 Basic Encoding Rules) toolkit behind the mail
// library's marshal forms: a sequential reader with a stack of nested
// SEQUENCE frames, the INTEGER and item encoders, and the character-set
// guess for text that declares none. Mail and MIME (ASN1Class).
//
// The INTEGER form is the library's own and stored data depends on it: a
// value of 0 or more is written in its minimal big-endian bytes without a
// sign byte (128 is 02 01 80), a negative value in all eight bytes of its
// two's complement, and ReadInteger reads the content as an unsigned
// big-endian number, so every 64-bit value survives the round trip.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Object.h"

namespace mail {

// The item types the marshal forms write.
enum TASN1Tag : int32_t {
  asnInteger = 0x02,
  asnOctetString = 0x04,
  asnNull = 0x05,
  asnSequence = 0x30,
};

// Flags of TASN1Class::ReadItem (combine with |).
enum : int32_t {
  arfNoConstructedValue = 1,  // a constructed item gives no content bytes
  arfRawInteger = 2,          // INTEGER, ENUMERATED, BOOLEAN give raw bytes, not decimal text
};

// A sequential BER reader over a copy of Data. Pos is the 1-based position
// of the next byte; EndPos ends the current frame: at the top level the
// length of Data (so one byte left counts as the end, too few for any
// item), inside an entered SEQUENCE one past its last content byte.
//
// Reading at the end of a frame gives type asnNull (5) and an empty value or
// 0. Malformed input never raises; it sets the sticky Error flag, which
// readers of marshal forms check after each element together with its tag:
// an item whose content runs past the data or the current frame (its value
// is empty and Pos stays after its length), a frame that ends with a single
// byte (type asnNull, the byte consumed), a long-form length of 0 bytes
// (the indefinite form) or more than 8, an INTEGER, ENUMERATED or BOOLEAN
// content longer than 8 bytes (value empty, 0 from ReadInteger), and an
// EnterSequence length beyond the current frame (clamped to the frame's
// end). Used by one thread at a time.
class TASN1Class : public core::TObject {
 public:
  QUILL_CLASS_NAME(TASN1Class)

  // A reader at position 1 over Data, with no frame entered.
  explicit TASN1Class(std::string Data);

  // Pos >= EndPos.
  bool AtEnd() const { return pos_ >= end_pos_; }
  // Saves EndPos and makes Pos + Len the end of the new current frame
  // (clamped to the enclosing frame, with Error set, when it reaches past it
  // or Len is negative).
  void EnterSequence(int64_t Len);
  // Returns to the enclosing frame; nothing at the top level.
  void LeaveSequence();

  // Decodes the item at Pos; ValueType gets its tag (asnNull at the end of
  // the frame). A constructed item gives its content bytes (none with
  // arfNoConstructedValue) and leaves Pos at its first content byte, so the
  // next read gives its first inner item; with Enter a SEQUENCE (0x30) also
  // becomes the current frame. INTEGER (2), ENUMERATED (10) and BOOLEAN (1)
  // give the decimal text of their big-endian two's complement content, or
  // with arfRawInteger the content's bytes in little-endian order; NULL
  // gives ""; any other primitive item its content bytes. Pos then moves
  // past the content.
  std::string ReadItem(int32_t& ValueType, bool Enter = false, int32_t Flags = 0);
  // The INTEGER at Pos, its content (at most 8 bytes) read as an unsigned
  // big-endian number; 0 for another type, at the end of the frame (type
  // asnNull) and on an error. Pos always moves past the item, a constructed
  // one included.
  int64_t ReadInteger(int32_t& ValueType);

  // An INTEGER item of Value in the library's form (see above):
  // EncodeInteger(0) is 02 01 00, (128) 02 01 80, (-1) 02 08 FF .. FF.
  static std::string EncodeInteger(int64_t Value);
  // One item: the tag byte (Tag's low 8 bits), the definite length (one byte
  // below 128, else 0x80 + the count of its minimal big-endian bytes), then
  // Content.
  static std::string EncodeObject(std::string_view Content, int32_t Tag);

  const std::string& Data() const { return data_; }
  int64_t Pos() const { return pos_; }
  int64_t EndPos() const { return end_pos_; }
  // The number of frames entered and not left.
  size_t Depth() const { return stack_.size(); }
  // Whether malformed input was met since the reader was made.
  bool Error() const { return error_; }

 private:
  struct TDecoded;
  TDecoded Decode(int32_t& ValueType, int32_t Flags);
  // One past the last byte an item of the current frame may use.
  int64_t FrameLimit() const;

  std::string data_;
  int64_t pos_ = 1;
  int64_t end_pos_;
  std::vector<int64_t> stack_;  // the EndPos values of the enclosing frames
  bool error_ = false;
};

// The upper-cased name of the character set the uchardet library detects in
// Text ("UTF-8", "WINDOWS-1251", "ASCII" ...); "" when no detector can be
// made or nothing is detected. Each call has its own detector.
std::string GuessCharset(std::string_view Text);

}  // namespace mail
