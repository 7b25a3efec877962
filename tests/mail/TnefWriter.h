// A test-only TNEF writer: the stream header, attributes with their
// checksums, MAPI property blocks with named properties, and the binary
// values of meetings (global object ids, recurrence patterns, time-zone
// definitions).
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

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
  // Named properties (kind 0, a numeric name) of the set Guid, in the
  // registry text form.
  MapiBlock& NamedRaw(const std::string& Guid, uint16_t Type, uint32_t Name,
                      const std::string& Value) {
    std::string rest = GuidBytes(Guid);
    PutLE32(rest, 0);
    PutLE32(rest, Name);
    return Raw(Type, 0x8000, rest + Value);
  }
  MapiBlock& NamedLong(const std::string& Guid, uint32_t Name, uint32_t Value) {
    return NamedRaw(Guid, 0x0003, Name, LE32(Value));
  }
  MapiBlock& NamedBool(const std::string& Guid, uint32_t Name, bool Value) {
    return NamedRaw(Guid, 0x000B, Name, LE32(Value ? 1 : 0));
  }
  MapiBlock& NamedTime(const std::string& Guid, uint32_t Name, uint64_t FileTime) {
    return NamedRaw(Guid, 0x0040, Name, LE32(uint32_t(FileTime)) + LE32(uint32_t(FileTime >> 32)));
  }
  MapiBlock& NamedBinary(const std::string& Guid, uint32_t Name, const std::string& Bytes,
                         uint16_t Type = 0x0102) {
    return NamedRaw(Guid, Type, Name, Values(Bytes));
  }
  MapiBlock& NamedString8(const std::string& Guid, uint32_t Name, const std::string& Text) {
    return NamedBinary(Guid, Name, Text + std::string(1, '\0'), 0x001E);
  }
  // An unnamed SysTime (64) property.
  MapiBlock& Time(uint16_t Id, uint64_t FileTime) {
    return Raw(0x0040, Id, LE32(uint32_t(FileTime)) + LE32(uint32_t(FileTime >> 32)));
  }

  // The 16 bytes of a GUID in its registry text form ({8-4-4-4-12}).
  static std::string GuidBytes(const std::string& Text) {
    std::string hex;
    for (char c : Text)
      if (std::isxdigit(uint8_t(c))) hex += c;
    std::string raw;
    for (size_t k = 0; k + 1 < hex.size(); k += 2)
      raw.push_back(char(std::stoi(hex.substr(k, 2), nullptr, 16)));
    static constexpr int Order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string out(16, '\0');
    for (int k = 0; k < 16; ++k) out[size_t(k)] = raw[size_t(Order[k])];
    return out;
  }
  // One variable-size value: the count 1, the length, the bytes, padding.
  static std::string Values(const std::string& Bytes) {
    std::string s = LE32(1) + LE32(uint32_t(Bytes.size())) + Bytes;
    s.append((4 - Bytes.size() % 4) % 4, '\0');
    return s;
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

// The property sets of meetings and tasks.
inline const std::string CommonSet = "{00062008-0000-0000-C000-000000000046}";
inline const std::string MeetingSet = "{6ED8DA90-450B-101B-98DA-00AA003F1305}";
inline const std::string TaskSet = "{00062003-0000-0000-C000-000000000046}";
inline const std::string AppointmentSet = "{00062002-0000-0000-C000-000000000046}";

// Days from 1601-01-01 to the civil date.
inline int64_t DaysSince1601(int Y, int M, int D) {
  Y -= M <= 2;
  const int64_t era = (Y >= 0 ? Y : Y - 399) / 400;
  const int64_t yoe = Y - era * 400;
  const int64_t doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 134774;  // 1970-01-01 is day 134774
}

// Minutes since 1601-01-01 (the dates of recurrence values).
inline uint32_t Minutes(int Y, int Mo, int D, int H = 0, int Mi = 0) {
  return uint32_t(DaysSince1601(Y, Mo, D) * 1440 + H * 60 + Mi);
}

// A FILETIME: 100-nanosecond units since 1601-01-01.
inline uint64_t FileTime(int Y, int Mo, int D, int H = 0, int Mi = 0, int S = 0) {
  return (uint64_t(Minutes(Y, Mo, D, H, Mi)) * 60 + uint64_t(S)) * 10000000ull;
}

// The class id that begins a global object id.
inline std::string GlobalIdClass() {
  const unsigned char b[16] = {0x04, 0x00, 0x00, 0x00, 0x82, 0x00, 0xE0, 0x00,
                               0x74, 0xC5, 0xB7, 0x10, 0x1A, 0x82, 0xE0, 0x08};
  return std::string(reinterpret_cast<const char*>(b), 16);
}

// A global object id: class id, instance date (year big-endian), creation
// time, reserved, data size, data.
inline std::string GlobalId(int Year, int Month, int Day, const std::string& Data) {
  std::string s = GlobalIdClass();
  s.push_back(char(Year >> 8));
  s.push_back(char(Year & 0xFF));
  s.push_back(char(Month));
  s.push_back(char(Day));
  s += std::string(8, '\x11') + std::string(8, '\0');
  return s + LE32(uint32_t(Data.size())) + Data;
}
// The id of a meeting made by a vCalendar program: "vCal-Uid", 4 bytes, the
// UID text and a zero byte.
inline std::string VCalGlobalId(const std::string& Uid) {
  return GlobalId(0, 0, 0, "vCal-Uid" + LE32(1) + Uid + std::string(1, '\0'));
}

// One exception record of a recurrence value; Flags says which of the
// optional fields are written.
struct ExceptionRecord {
  uint32_t Start = 0, End = 0, Replaced = 0;
  uint16_t Flags = 0;
  std::string Subject, Location;
  uint32_t Reminder = 0, BusyStatus = 0, SubType = 0;
};

// An appointment recurrence value.
struct Recurrence {
  uint16_t Pattern = 0;
  uint32_t First = 0;
  uint32_t Period = 0;
  std::vector<uint32_t> Specific;  // the pattern-specific fields
  uint32_t EndType = 0x2023;
  uint32_t Count = 0;
  std::vector<uint32_t> Deleted, Modified;
  uint32_t StartDate = 0, EndDate = 0;
  bool WithTail = true;  // start and end time offsets and the exceptions
  uint32_t StartOffset = 0, EndOffset = 0;
  std::vector<ExceptionRecord> Exceptions;
  uint16_t Version = 0x3004;

  std::string Bytes() const {
    std::string s = LE16(Version) + LE16(Version) + LE16(0x200A) + LE16(Pattern) + LE16(0) +
                    LE32(First) + LE32(Period) + LE32(0);
    for (uint32_t v : Specific) s += LE32(v);
    s += LE32(EndType) + LE32(Count) + LE32(0);
    s += LE32(uint32_t(Deleted.size()));
    for (uint32_t v : Deleted) s += LE32(v);
    s += LE32(uint32_t(Modified.size()));
    for (uint32_t v : Modified) s += LE32(v);
    s += LE32(StartDate) + LE32(EndDate) + LE32(0x3006) + LE32(0x3008);
    if (!WithTail) return s;
    s += LE32(StartOffset) + LE32(EndOffset) + LE16(uint16_t(Exceptions.size()));
    for (const auto& e : Exceptions) {
      s += LE32(e.Start) + LE32(e.End) + LE32(e.Replaced) + LE16(e.Flags);
      auto text = [&](const std::string& T) {
        s += LE16(uint16_t(T.size() + 1)) + LE16(uint16_t(T.size())) + T;
      };
      if (e.Flags & 0x1) text(e.Subject);
      if (e.Flags & 0x2) s += LE32(1);
      if (e.Flags & 0x4) s += LE32(e.Reminder);
      if (e.Flags & 0x8) s += LE32(1);
      if (e.Flags & 0x10) text(e.Location);
      if (e.Flags & 0x20) s += LE32(e.BusyStatus);
      if (e.Flags & 0x40) s += LE32(0);
      if (e.Flags & 0x80) s += LE32(e.SubType);
      if (e.Flags & 0x100) s += LE32(7);
    }
    return s;
  }
};

// A SYSTEMTIME of a yearly zone change: month, weekday, week of the month,
// hour.
inline std::string ZoneDate(int Month, int DayOfWeek, int Week, int Hour) {
  return LE16(0) + LE16(uint16_t(Month)) + LE16(uint16_t(DayOfWeek)) + LE16(uint16_t(Week)) +
         LE16(uint16_t(Hour)) + LE16(0) + LE16(0) + LE16(0);
}

// One rule of a time-zone definition (66 bytes).
struct ZoneRule {
  uint16_t Flags = 0x2;
  int32_t Bias = 0, StandardBias = 0, DaylightBias = 0;
  std::string StandardDate = std::string(16, '\0'), DaylightDate = std::string(16, '\0');
  uint8_t Major = 2, Minor = 1;
  std::string Bytes() const {
    std::string s;
    s.push_back(char(Major));
    s.push_back(char(Minor));
    s += LE16(0x3E) + LE16(Flags) + LE16(2024) + std::string(14, '\0');
    s += LE32(uint32_t(Bias)) + LE32(uint32_t(StandardBias)) + LE32(uint32_t(DaylightBias));
    return s + StandardDate + DaylightDate;
  }
};

// A time-zone definition: versions 2 and 1, the key name, the rules.
inline std::string ZoneDefinition(const std::string& Key, const std::vector<ZoneRule>& Rules,
                                  uint8_t Major = 2, uint8_t Minor = 1) {
  std::string s;
  s.push_back(char(Major));
  s.push_back(char(Minor));
  s += LE16(6 + uint16_t(Key.size() * 2)) + LE16(0) + LE16(uint16_t(Key.size()));
  for (char c : Key) s += LE16(uint8_t(c));
  s += LE16(uint16_t(Rules.size()));
  for (const auto& r : Rules) s += r.Bytes();
  return s;
}

// A zone one hour east of UTC with summer time from the last Sunday of March
// to the last Sunday of October.
inline std::string CentralEuropeZone() {
  ZoneRule rule;
  rule.Bias = -60;
  rule.DaylightBias = -60;
  rule.StandardDate = ZoneDate(10, 0, 5, 3);
  rule.DaylightDate = ZoneDate(3, 0, 5, 2);
  return ZoneDefinition("W. Europe Standard Time", {rule});
}

// The message classes of meetings.
inline const std::string MeetingRequest = "IPM.Schedule.Meeting.Request";
inline const std::string MeetingCanceled = "IPM.Schedule.Meeting.Canceled";
inline const std::string MeetingAccepted = "IPM.Schedule.Meeting.Resp.Pos";
inline const std::string MeetingTentative = "IPM.Schedule.Meeting.Resp.Tent";
inline const std::string MeetingDeclined = "IPM.Schedule.Meeting.Resp.Neg";

// A TNEF stream of a version, the code page 1252 and one MAPI block.
inline std::string MessageWithProperties(const MapiBlock& Block) {
  std::string version, codepages;
  PutLE32(version, 0x00010000);
  PutLE32(codepages, 1252);
  PutLE32(codepages, 0);
  return TnefWriter()
      .Attribute(1, 0x9006, 8, version)
      .Attribute(1, 0x9007, 6, codepages)
      .Attribute(1, 0x9003, 6, Block.Data())
      .Data();
}

// One attachment: AttachRenddata, an AttachTitle and the AttachData.
inline TnefWriter& AddAttachment(TnefWriter& W, const std::string& Name, const std::string& Bytes) {
  W.Attribute(2, 0x9002, 6, std::string(14, '\0'));
  W.Attribute(2, 0x8010, 1, Name + std::string(1, '\0'));
  return W.Attribute(2, 0x800F, 6, Bytes);
}

// A message with a version, a code page and an RTF_COMPRESSED body.
inline std::string MessageWithCompressedRtf(const std::string& CompressedValue) {
  return MessageWithProperties(MapiBlock().Binary(0x1009, CompressedValue));
}

}  // namespace tneftest
