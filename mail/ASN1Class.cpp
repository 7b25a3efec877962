/*
 * Reads and writes BER items over a byte string, and guesses the character set of a text. ReadItem
 * and ReadInteger first stop at the end of the current frame and otherwise go through Decode,
 * which parses tag and length, checks the content against the data and the frame, and moves the
 * position. Entering a SEQUENCE pushes the enclosing end on a stack, so each entry needs its
 * LeaveSequence. Malformed input only sets a flag that nothing here clears, so callers can read on
 * and test it later.
 */
#include "mail/ASN1Class.h"

#include <uchardet.h>

#include <algorithm>
#include <memory>

namespace mail {

// What Decode found at Pos.
struct TASN1Class::TDecoded {
  std::string Value;
  int64_t ContentLength = 0;
  bool Constructed = false;
  bool Complete = false;  // the content lies within the data and the frame
};

// Members initialise in declaration order: end_pos_ takes its size from data_, so data_ must stay
// declared before it.
TASN1Class::TASN1Class(std::string Data)
    : data_(std::move(Data)), end_pos_(int64_t(data_.size())) {}

// The top-level end_pos_ is the last byte's position, not one past it: 3 bytes give end_pos_ 3 but
// a limit of 4.
int64_t TASN1Class::FrameLimit() const {
  return stack_.empty() ? int64_t(data_.size()) + 1 : end_pos_;
}

// The old end is pushed even for a bad Len, which keeps LeaveSequence paired. With limit 10 and
// pos_ 4, a Len of 6 fits exactly, while 7 is flagged and clamped to 10.
void TASN1Class::EnterSequence(int64_t Len) {
  const int64_t limit = FrameLimit();
  int64_t end = limit;
  if (Len < 0 || Len > limit - pos_)
    error_ = true;
  else
    end = pos_ + Len;
  stack_.push_back(end_pos_);
  end_pos_ = end;
}

void TASN1Class::LeaveSequence() {
  if (stack_.empty()) return;
  end_pos_ = stack_.back();
  stack_.pop_back();
}

TASN1Class::TDecoded TASN1Class::Decode(int32_t& ValueType, int32_t Flags) {
  TDecoded item;
  const int64_t size = int64_t(data_.size());
  const auto byte_at = [&](int64_t Pos) { return static_cast<uint8_t>(data_[size_t(Pos - 1)]); };
  if (pos_ + 1 > size) {
    // Inside a frame that claims more than the data holds: the stray byte
    // is consumed, so a walk cannot stall on it.
    ValueType = asnNull;
    error_ = true;
    pos_ = size + 1;
    return item;
  }
  ValueType = byte_at(pos_++);
  const uint8_t first = byte_at(pos_++);
  uint64_t length = first;
  if (first >= 0x80) {
    const int count = first & 0x7F;
    if (count == 0 || count > 8) {
      error_ = true;
      return item;
    }
    if (count > size - pos_ + 1) {
      error_ = true;
      pos_ = size + 1;
      return item;
    }
    // 82 01 00 announces two length bytes and gives 256.
    length = 0;
    for (int i = 0; i < count; ++i) length = length << 8 | byte_at(pos_++);
  }
  // A header that crosses the frame's end leaves no room at all.
  const int64_t room = std::min(size + 1, FrameLimit()) - pos_;
  // A negative room must be caught before the cast, which would turn it into a huge allowance.
  if (room < 0 || length > uint64_t(room)) {
    error_ = true;
    return item;
  }
  item.ContentLength = int64_t(length);
  item.Complete = true;
  const std::string_view content = std::string_view(data_).substr(size_t(pos_ - 1), size_t(length));
  if (ValueType & 0x20) {
    item.Constructed = true;
    if (!(Flags & arfNoConstructedValue)) item.Value.assign(content);
    return item;
  }
  pos_ += item.ContentLength;
  switch (ValueType) {
    case 1:
    case asnInteger:
    case 10: {
      if (content.size() > 8) {
        error_ = true;
        break;
      }
      if (Flags & arfRawInteger) {
        item.Value.assign(content.rbegin(), content.rend());
        break;
      }
      // Content 80 becomes -128 here, while ReadInteger gives 128, so values from EncodeInteger
      // must be read with ReadInteger.
      uint64_t bits = 0;
      for (const char c : content) bits = bits << 8 | static_cast<uint8_t>(c);
      // Sign-extend from the content's width.
      if (!content.empty() && content.size() < 8 && (static_cast<uint8_t>(content[0]) & 0x80))
        bits |= ~uint64_t(0) << (8 * content.size());
      item.Value = std::to_string(int64_t(bits));
      break;
    }
    case asnNull:
      break;
    default:
      item.Value.assign(content);
      break;
  }
  return item;
}

std::string TASN1Class::ReadItem(int32_t& ValueType, bool Enter, int32_t Flags) {
  if (AtEnd()) {
    ValueType = asnNull;
    return std::string();
  }
  TDecoded item = Decode(ValueType, Flags);
  // Only a complete SEQUENCE opens a frame; calling LeaveSequence after anything else would drop
  // the enclosing one.
  if (item.Complete && Enter && ValueType == asnSequence) EnterSequence(item.ContentLength);
  return std::move(item.Value);
}

int64_t TASN1Class::ReadInteger(int32_t& ValueType) {
  if (AtEnd()) {
    ValueType = asnNull;
    return 0;
  }
  const TDecoded item = Decode(ValueType, arfRawInteger | arfNoConstructedValue);
  // Decode stops at a constructed item's first content byte, so its content is skipped here.
  if (item.Constructed) pos_ += item.ContentLength;
  if (ValueType != asnInteger || !item.Complete) return 0;
  uint64_t value = 0;
  // The raw bytes are little-endian, so the loop starts at the last, most significant one.
  for (size_t i = item.Value.size(); i-- > 0;)
    value = value << 8 | static_cast<uint8_t>(item.Value[i]);
  return int64_t(value);
}

std::string TASN1Class::EncodeInteger(int64_t Value) {
  std::string content;
  if (Value < 0) {
    for (int shift = 56; shift >= 0; shift -= 8) content += char(uint64_t(Value) >> shift);
  } else {
    // Testing after the first pass gives 0 its one content byte.
    do {
      content.insert(content.begin(), char(Value & 0xFF));
      Value >>= 8;
    } while (Value != 0);
  }
  return EncodeObject(content, asnInteger);
}

std::string TASN1Class::EncodeObject(std::string_view Content, int32_t Tag) {
  std::string out;
  out.reserve(Content.size() + 10);
  out += char(Tag & 0xFF);
  const uint64_t length = Content.size();
  if (length < 0x80) {
    out += char(length);
  } else {
    std::string bytes;
    // A length of 300 gives the bytes 01 2C, written as 82 01 2C.
    for (uint64_t n = length; n != 0; n >>= 8) bytes.insert(bytes.begin(), char(n & 0xFF));
    out += char(0x80 | bytes.size());
    out += bytes;
  }
  out.append(Content);
  return out;
}

std::string GuessCharset(std::string_view Text) {
  const std::unique_ptr<uchardet, decltype(&uchardet_delete)> detector(uchardet_new(),
                                                                       uchardet_delete);
  if (!detector) return std::string();
  static const char kEmpty[1] = {0};
  // An empty view may hold a null pointer, so the detector gets a real address instead.
  uchardet_handle_data(detector.get(), Text.empty() ? kEmpty : Text.data(), Text.size());
  uchardet_data_end(detector.get());
  const char* name = uchardet_get_charset(detector.get());
  std::string charset = name != nullptr ? name : "";
  for (char& c : charset)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return charset;
}

}  // namespace mail
