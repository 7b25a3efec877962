// A test-only TNEF writer: the stream header, attributes with their
// checksums, and MAPI property blocks.
#pragma once

#include <cstdint>
#include <string>

#include "tests/mail/TnefLzfu.h"

namespace tneftest {

inline void PutLE16(std::string& Out, uint16_t V) {
  Out.push_back(char(V & 0xFF));
  Out.push_back(char(V >> 8));
}

inline std::string LE16(uint16_t V) {
  std::string s;
  PutLE16(s, V);
  return s;
}

inline std::string LE32(uint32_t V) {
  std::string s;
  PutLE32(s, V);
  return s;
}

// A Date attribute value: year, month, day, hour, minute, second, weekday.
inline std::string Date(int Y, int Mo, int D, int H, int Mi, int S, int Dow) {
  return LE16(uint16_t(Y)) + LE16(uint16_t(Mo)) + LE16(uint16_t(D)) + LE16(uint16_t(H)) +
         LE16(uint16_t(Mi)) + LE16(uint16_t(S)) + LE16(uint16_t(Dow));
}

class TnefWriter {
 public:
  TnefWriter() {
    PutLE32(data_, 0x223E9F78);
    PutLE16(data_, 0x0001);  // key
  }
  // One attribute: level (1 message, 2 attachment), id, type, value.
  TnefWriter& Attribute(uint8_t Level, uint16_t Id, uint16_t Type, const std::string& Value) {
    data_.push_back(char(Level));
    PutLE16(data_, Id);
    PutLE16(data_, Type);
    PutLE32(data_, uint32_t(Value.size()));
    data_ += Value;
    uint16_t sum = 0;
    for (unsigned char c : Value) sum = uint16_t(sum + c);
    PutLE16(data_, sum);
    return *this;
  }
  const std::string& Data() const { return data_; }

 private:
  std::string data_;
};

// A MAPI block builder: entries of unnamed properties.
class MapiBlock {
 public:
  // A Binary (or other variable-size) property with one value.
  MapiBlock& Binary(uint16_t Id, const std::string& Value, uint16_t Type = 0x0102) {
    PutLE16(entries_, Type);
    PutLE16(entries_, Id);
    PutLE32(entries_, 1);
    PutLE32(entries_, uint32_t(Value.size()));
    entries_ += Value;
    entries_.append((4 - Value.size() % 4) % 4, '\0');
    ++count_;
    return *this;
  }
  // A String8 property of one value (Text and its terminator).
  MapiBlock& String8(uint16_t Id, const std::string& Text) {
    return Binary(Id, Text + std::string(1, '\0'), 0x001E);
  }
  // A Unicode property of one value: UTF-16LE of ASCII Text and a NUL unit.
  MapiBlock& Unicode(uint16_t Id, const std::string& Text) {
    std::string units;
    for (char c : Text + std::string(1, '\0')) PutLE16(units, uint8_t(c));
    return Binary(Id, units, 0x001F);
  }
  // A Long (3) or Boolean (11) property.
  MapiBlock& Fixed4(uint16_t Type, uint16_t Id, uint32_t Value) {
    PutLE16(entries_, Type);
    PutLE16(entries_, Id);
    PutLE32(entries_, Value);
    ++count_;
    return *this;
  }
  // An entry written as given: type, id, then Rest (name and value).
  MapiBlock& Raw(uint16_t Type, uint16_t Id, const std::string& Rest) {
    PutLE16(entries_, Type);
    PutLE16(entries_, Id);
    entries_ += Rest;
    ++count_;
    return *this;
  }
  std::string Data() const {
    std::string s;
    PutLE32(s, count_);
    return s + entries_;
  }

 private:
  std::string entries_;
  uint32_t count_ = 0;
};

// One attachment: AttachRenddata, an AttachTitle and the AttachData.
inline TnefWriter& AddAttachment(TnefWriter& W, const std::string& Name, const std::string& Bytes) {
  W.Attribute(2, 0x9002, 6, std::string(14, '\0'));
  W.Attribute(2, 0x8010, 1, Name + std::string(1, '\0'));
  return W.Attribute(2, 0x800F, 6, Bytes);
}

// A message with a version, a code page and an RTF_COMPRESSED body.
inline std::string MessageWithCompressedRtf(const std::string& CompressedValue) {
  std::string version, codepages;
  PutLE32(version, 0x00010000);
  PutLE32(codepages, 1252);
  PutLE32(codepages, 0);
  return TnefWriter()
      .Attribute(1, 0x9006, 8, version)
      .Attribute(1, 0x9007, 6, codepages)
      .Attribute(1, 0x9003, 6, MapiBlock().Binary(0x1009, CompressedValue).Data())
      .Data();
}

}  // namespace tneftest
