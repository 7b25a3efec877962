/*
 * Turns a binary zone file into a Windows-style description of one calendar year and keeps one
 * such description shared by the process. A memory or file source feeds ParseZone, which fills
 * Info; FindYearTransitions then picks the year's changes from the table or, past its end, from
 * the footer rule, and FillZoneInfo converts them to minutes, names and wall-clock dates. The
 * steps must run in that order, since each reads what the one before stored. The shared
 * description sits behind a readers-writer lock: GetTimeZoneInformation copies it under the read
 * side, and ReloadTimeZone replaces it under the write side.
 */
#include "system/LinuxTimeZones.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/Exceptions.h"
#include "system/FileLayer.h"
#include "system/SafeCalls.h"
#include "system/SystemSyncObjects.h"

namespace sys {

namespace {

// ---------------------------------------------------------------------------
// Reading the file

constexpr size_t HeaderSize = 44;
// A footer whose closing line feed lies beyond this many bytes leaves no rule.
constexpr size_t MaxFooterSize = 4096;

[[noreturn]] void RaiseInvalid() {
  throw core::Exception("Invalid time zone file");
}

// Where the bytes of a zone file come from.
class TZoneSource {
 public:
  virtual ~TZoneSource() = default;
  // Appends up to Count bytes to Out; fewer only at the end of the data.
  virtual void Read(uint64_t Count, std::string& Out) = 0;

  // Exactly Count bytes, or false.
  bool ReadExact(uint64_t Count, std::string& Out) {
    // Read appends, so Out must start empty for the size test to count just this read.
    Out.clear();
    Read(Count, Out);
    return Out.size() == Count;
  }
};

class TMemorySource : public TZoneSource {
 public:
  // Holds a view, not a copy: the caller's bytes must outlive the source.
  explicit TMemorySource(std::string_view Data) : data_(Data) {}
  void Read(uint64_t Count, std::string& Out) override {
    // pos_ never passes data_.size(), so the subtraction cannot wrap; at the end it gives 0 and
    // nothing is appended.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(Count, data_.size() - pos_));
    Out.append(data_.substr(pos_, n));
    pos_ += n;
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

class TFileSource : public TZoneSource {
 public:
  explicit TFileSource(int Fd) : fd_(Fd) {}
  // The source owns the descriptor, which is therefore closed even when ParseZone throws.
  ~TFileSource() override { SafeClose(fd_); }
  // Reads in chunks, so a count the file cannot back costs no more memory
  // than the file holds.
  void Read(uint64_t Count, std::string& Out) override {
    char chunk[65536];
    while (Count > 0) {
      const int64_t got =
          SafeRead(fd_, chunk, static_cast<size_t>(std::min<uint64_t>(Count, sizeof chunk)));
      // A read error ends the loop just as the end of the file does; ReadExact sees either one as
      // a short count.
      if (got <= 0) return;
      Out.append(chunk, static_cast<size_t>(got));
      Count -= static_cast<uint64_t>(got);
    }
  }

 private:
  int fd_;
};

// Going through uint8_t keeps bytes of 0x80 and above from being sign-extended into the higher
// bits.
uint32_t GetBE32(const char* At) {
  const auto* p = reinterpret_cast<const uint8_t*>(At);
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

int64_t GetBE64(const char* At) {
  return static_cast<int64_t>((uint64_t(GetBE32(At)) << 32) | GetBE32(At + 4));
}

// The six counts of a header, in file order.
struct THeader {
  char Version = 0;
  uint32_t IsUtCount = 0, IsStdCount = 0, LeapCount = 0, TimeCount = 0, TypeCount = 0,
           CharCount = 0;

  // The size of the data block that follows, with TimeSize-byte times.
  uint64_t BlockSize(uint64_t TimeSize) const {
    // The counts are widened first, because a 32-bit product could wrap and make a huge block look
    // small. Example: 2 transitions, 2 types and 8 characters, other counts 0, take 2*5 + 2*6 + 8
    // = 30 bytes with 4-byte times and 38 with 8-byte times.
    return uint64_t(TimeCount) * (TimeSize + 1) + uint64_t(TypeCount) * 6 + CharCount +
           uint64_t(LeapCount) * (TimeSize + 4) + IsStdCount + IsUtCount;
  }
};

// Reads a header; false when it is short or lacks the magic.
bool ReadHeader(TZoneSource& Source, THeader& Header) {
  std::string bytes;
  // The length is tested first, so the fixed offsets below stay inside the header.
  if (!Source.ReadExact(HeaderSize, bytes) || bytes.compare(0, 4, "TZif") != 0) return false;
  Header.Version = bytes[4];
  Header.IsUtCount = GetBE32(&bytes[20]);
  Header.IsStdCount = GetBE32(&bytes[24]);
  Header.LeapCount = GetBE32(&bytes[28]);
  Header.TimeCount = GetBE32(&bytes[32]);
  Header.TypeCount = GetBE32(&bytes[36]);
  Header.CharCount = GetBE32(&bytes[40]);
  return true;
}

void ParseZone(TZoneSource& Source, TInfo& Info) {
  Info = TInfo();
  THeader header;
  if (!ReadHeader(Source, header)) throw core::Exception("Cannot read tzhead");
  uint64_t time_size = 4;
  const bool version2 = header.Version >= '2';
  if (version2) {
    // The 32-bit block is there for old readers only; the 64-bit block
    // after it holds every transition.
    std::string skipped;
    // The first header's counts size the block to skip; the second header then replaces them all,
    // as the two blocks may differ in length.
    if (!Source.ReadExact(header.BlockSize(4), skipped)) RaiseInvalid();
    if (!ReadHeader(Source, header)) RaiseInvalid();
    time_size = 8;
  }
  // With no leap records, the code below can step from the abbreviations straight to the
  // indicators, between which those records would lie.
  if (header.LeapCount != 0)
    throw core::Exception("Number of leap seconds is not 0, not supported.");
  // The counts must fit the int32_t fields of Info, and at least one type is needed because
  // FindYearTransitions starts from Types[0].
  if (header.TypeCount == 0 || header.TimeCount > INT32_MAX || header.TypeCount > INT32_MAX ||
      header.CharCount > INT32_MAX)
    RaiseInvalid();

  std::string block;
  // The whole block is read before any vector is sized, so a count the data cannot back fails
  // here, and p stays inside the block through all the steps below.
  if (!Source.ReadExact(header.BlockSize(time_size), block)) RaiseInvalid();
  const char* p = block.data();

  Info.TimeCount = static_cast<int32_t>(header.TimeCount);
  Info.TypeCount = static_cast<int32_t>(header.TypeCount);
  Info.Transitions.resize(header.TimeCount);
  for (int64_t& t : Info.Transitions) {
    // Narrow times are signed: FFFFFFFF must become -1, one second before 1970, and not
    // 4294967295.
    t = time_size == 8 ? GetBE64(p) : static_cast<int32_t>(GetBE32(p));
    p += time_size;
  }
  Info.TypeIndexes.assign(p, p + header.TimeCount);
  p += header.TimeCount;
  // Checked once here, so that FindYearTransitions can index Types without a test of its own.
  for (uint8_t index : Info.TypeIndexes)
    if (index >= header.TypeCount) RaiseInvalid();
  Info.Types.resize(header.TypeCount);
  for (tttinfo& type : Info.Types) {
    type.GmtOffset = static_cast<int32_t>(GetBE32(p));
    type.IsDst = static_cast<uint8_t>(p[4]);
    type.AbbrIndex = static_cast<uint8_t>(p[5]);
    // This also refuses a file with no abbreviation characters, since even index 0 is then out of
    // range.
    if (type.AbbrIndex >= header.CharCount) RaiseInvalid();
    p += 6;
  }
  Info.Abbreviations.assign(p, header.CharCount);
  p += header.CharCount;
  // p moves past every indicator, but those beyond the last type are ignored; a type without one
  // keeps false.
  for (uint32_t i = 0; i < header.IsStdCount; ++i, ++p)
    if (i < header.TypeCount) Info.Types[i].IsStd = *p != 0;
  for (uint32_t i = 0; i < header.IsUtCount; ++i, ++p)
    if (i < header.TypeCount) Info.Types[i].IsGmt = *p != 0;

  if (version2) {
    // The footer: a line feed, the rule, a line feed. One that is missing
    // or malformed leaves no rule.
    std::string footer;
    Source.Read(MaxFooterSize, footer);
    const size_t end = footer.find('\n', 1);
    if (footer.size() >= 2 && footer[0] == '\n' && end != std::string::npos)
      Info.Footer = footer.substr(1, end - 1);
  }
}

// ---------------------------------------------------------------------------
// Calendar helpers

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t Y, int64_t M, int64_t D) {
  // Years are counted from March, which puts the leap day at the end of the year. For 1970-01-01,
  // Y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  Y -= M <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: -1 gives
  // era -1 and yoe 399.
  const int64_t era = (Y >= 0 ? Y : Y - 399) / 400;
  const int64_t yoe = Y - era * 400;
  const int64_t doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool IsLeap(int64_t Y) {
  return (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0;
}

int32_t MonthDays(int64_t Y, int32_t M) {
  static constexpr int32_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return M == 2 && IsLeap(Y) ? 29 : days[M - 1];
}

// 0 = Sunday; 1970-01-01 was a Thursday.
int32_t WeekDayOf(int64_t Days) {
  // The added 7 keeps days before 1970 in range: -5 gives -1, then 6, a Saturday.
  return static_cast<int32_t>(((Days + 4) % 7 + 7) % 7);
}

// The local calendar year of Unix time T (by the C library's local time);
// far outside the range the C library can break down, the extreme years.
int64_t LocalYearOf(int64_t T) {
  const time_t t = static_cast<time_t>(T);
  struct tm parts {};
  // Year is 32 bits wide, so these extremes make FindYearTransitions place such a transition
  // before or after any year it can be asked for.
  if (localtime_r(&t, &parts) == nullptr) return T < 0 ? INT64_MIN : INT64_MAX;
  return int64_t(parts.tm_year) + 1900;
}

int32_t CurrentLocalYear() {
  return static_cast<int32_t>(LocalYearOf(static_cast<int64_t>(time(nullptr))));
}

// Fills Date with the UTC breakdown of T; nothing when it cannot be broken
// down.
void SetChangeDate(TSystemTime& Date, int64_t T) {
  const time_t t = static_cast<time_t>(T);
  struct tm parts {};
  if (gmtime_r(&t, &parts) == nullptr) return;
  const int64_t year = int64_t(parts.tm_year) + 1900;
  Date.wMonth = static_cast<uint16_t>(parts.tm_mon + 1);
  Date.wDayOfWeek = static_cast<uint16_t>(parts.tm_wday);
  // The last seven days win over the plain week number: in a 30-day month day 24 gives 5, while
  // day 23 gives (23 - 1) / 7 + 1 = 4.
  const bool last_week = parts.tm_mday > MonthDays(year, parts.tm_mon + 1) - 7;
  Date.wDay = static_cast<uint16_t>(last_week ? 5 : (parts.tm_mday - 1) / 7 + 1);
  Date.wHour = static_cast<uint16_t>(parts.tm_hour);
  Date.wMinute = static_cast<uint16_t>(parts.tm_min);
  Date.wSecond = static_cast<uint16_t>(parts.tm_sec);
}

void WidenName(char16_t (&Target)[32], const std::string& Name) {
  // Cuts the name at 31 characters, so the terminator always has room.
  const size_t n = std::min<size_t>(Name.size(), 31);
  for (size_t i = 0; i < n; ++i) Target[i] = static_cast<char16_t>(static_cast<uint8_t>(Name[i]));
  Target[n] = 0;
}

// ---------------------------------------------------------------------------
// TZ rules

class TRuleParser {
 public:
  explicit TRuleParser(std::string_view Text) : s_(Text) {}

  // Reads the rule from left to right and accepts it only when nothing is left over. "EST5EDT"
  // succeeds with HasDates false and a daylight offset of -18000 + 3600 = -14400, one hour ahead
  // of standard time, as no offset follows the second name.
  bool Parse(TZoneRule& Rule) {
    if (!Name(Rule.StandardName) || !Offset(Rule.StandardOffset, 24)) return false;
    if (AtEnd()) return true;
    Rule.HasDaylight = true;
    if (!Name(Rule.DaylightName)) return false;
    Rule.DaylightOffset = Rule.StandardOffset + 3600;
    if (!AtEnd() && Peek() != ',' && !Offset(Rule.DaylightOffset, 24)) return false;
    if (AtEnd()) return true;
    if (!Take(',') || !Date(Rule.Start) || !Take(',') || !Date(Rule.End)) return false;
    Rule.HasDates = true;
    return AtEnd();
  }

 private:
  bool AtEnd() const { return pos_ >= s_.size(); }
  char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }
  bool Take(char C) {
    if (Peek() != C) return false;
    ++pos_;
    return true;
  }
  static bool IsDigit(char C) { return C >= '0' && C <= '9'; }
  static bool IsAlpha(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }

  // A name: three or more letters, or <...> of letters, digits, + and -.
  bool Name(std::string& Out) {
    const size_t start = pos_;
    if (Take('<')) {
      while (!AtEnd() && (IsAlpha(Peek()) || IsDigit(Peek()) || Peek() == '+' || Peek() == '-'))
        ++pos_;
      // The brackets are left out: in "<+03>-3", start is 0 and pos_ is 4, which gives "+03".
      Out.assign(s_.substr(start + 1, pos_ - start - 1));
      return Take('>') && Out.size() >= 3;
    }
    while (IsAlpha(Peek())) ++pos_;
    Out.assign(s_.substr(start, pos_ - start));
    return Out.size() >= 3;
  }

  // A number of at most Digits digits.
  bool Number(int32_t& Out, int Digits) {
    int n = 0;
    Out = 0;
    while (n < Digits && IsDigit(Peek())) {
      Out = Out * 10 + (s_[pos_++] - '0');
      ++n;
    }
    return n > 0;
  }

  // [+-]hh[:mm[:ss]] with hh up to MaxHours; seconds, signed as written.
  bool Time(int32_t& Out, int32_t MaxHours) {
    const bool negative = Take('-');
    if (!negative) Take('+');
    int32_t hours, minutes = 0, seconds = 0;
    // Three digits are read because the time of a date may go up to 167 hours; MaxHours holds
    // offsets to 24.
    if (!Number(hours, 3) || hours > MaxHours) return false;
    if (Take(':') && (!Number(minutes, 2) || minutes > 59)) return false;
    if (Take(':') && (!Number(seconds, 2) || seconds > 59)) return false;
    Out = hours * 3600 + minutes * 60 + seconds;
    if (negative) Out = -Out;
    return true;
  }

  // A POSIX offset (west positive) as seconds east.
  bool Offset(int32_t& Out, int32_t MaxHours) {
    int32_t west;
    if (!Time(west, MaxHours)) return false;
    // The text counts west as positive, so "CET-1" reads as -3600 and becomes 3600.
    Out = -west;
    return true;
  }

  bool Date(TZoneRuleDate& Out) {
    if (Take('M')) {
      Out.Kind = TZoneRuleDate::rdMonthWeekDay;
      // ZoneRuleDateTime relies on these ranges; a month outside 1 to 12 would make MonthDays
      // index past its table.
      if (!Number(Out.Month, 2) || Out.Month < 1 || Out.Month > 12 || !Take('.')) return false;
      if (!Number(Out.Week, 1) || Out.Week < 1 || Out.Week > 5 || !Take('.')) return false;
      if (!Number(Out.Day, 1) || Out.Day > 6) return false;
    } else if (Take('J')) {
      Out.Kind = TZoneRuleDate::rdJulian1;
      if (!Number(Out.Day, 3) || Out.Day < 1 || Out.Day > 365) return false;
    } else {
      Out.Kind = TZoneRuleDate::rdZeroBased;
      if (!Number(Out.Day, 3) || Out.Day > 365) return false;
    }
    // Without a time the change comes at 02:00. "/3" gives 10800, and "/-1" gives -3600, which is
    // 23:00 the day before.
    Out.Time = 7200;
    if (Take('/') && !Time(Out.Time, 167)) return false;
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// ---------------------------------------------------------------------------
// The current description

struct TZoneState {
  TReadersWriterLock Lock;
  std::unique_ptr<TLinuxTimeZoneInfo> Current;

  ~TZoneState() {
    // Taking the write side lets a reader that is still copying finish before the description is
    // freed.
    Lock.BeginWrite();
    Current.reset();
    Lock.EndWrite();
  }
};

TZoneState& State() {
  // Built on first use, so a call made during static initialization already finds a constructed
  // lock.
  static TZoneState state;
  return state;
}

// The load when the library is loaded: a failure leaves no description, and
// the first GetTimeZoneInformation tries again and raises.
struct TTimeZoneStartup {
  TTimeZoneStartup() {
    // An exception that left a static initializer would end the process.
    try {
      TLinuxTimeZoneInfo::ReloadTimeZone();
    } catch (...) {
    }
  }
};
const TTimeZoneStartup g_time_zone_startup;

}  // namespace

// ---------------------------------------------------------------------------
// Rules

bool ParseZoneRule(std::string_view Text, TZoneRule& Rule) {
  Rule = TZoneRule();
  return TRuleParser(Text).Parse(Rule);
}

int64_t ZoneRuleDateTime(const TZoneRuleDate& Date, int32_t Year, int32_t Offset) {
  int64_t days = DaysFromCivil(Year, 1, 1);
  switch (Date.Kind) {
    case TZoneRuleDate::rdJulian1:
      // Day 60 is March 1 in every year, so from there on a leap year needs one day more to step
      // over February 29.
      days += Date.Day - 1 + (IsLeap(Year) && Date.Day >= 60 ? 1 : 0);
      break;
    case TZoneRuleDate::rdZeroBased:
      days += Date.Day;
      break;
    case TZoneRuleDate::rdMonthWeekDay: {
      const int64_t first = DaysFromCivil(Year, Date.Month, 1);
      // Finds the first wanted weekday, adds whole weeks and steps back if that leaves the month.
      // For M10.5.0 in 2024, October 1 is a Tuesday, so day is 1 + 5 + 28 = 34, which drops to 27.
      int32_t day = 1 + (Date.Day - WeekDayOf(first) + 7) % 7 + (Date.Week - 1) * 7;
      while (day > MonthDays(Year, Date.Month)) day -= 7;
      days = first + day - 1;
      break;
    }
  }
  // The sum is a local clock reading; taking off the offset gives UTC. 02:00 on a clock 3600
  // seconds east is 01:00 UTC.
  return days * 86400 + Date.Time - Offset;
}

// ---------------------------------------------------------------------------
// TLinuxTimeZoneInfo

TLinuxTimeZoneInfo::TLinuxTimeZoneInfo(int32_t Year, TFromData) : Year(Year) {}

TLinuxTimeZoneInfo::TLinuxTimeZoneInfo(int32_t Year)
    : TLinuxTimeZoneInfo(Year, LocalZoneFileName()) {}

TLinuxTimeZoneInfo::TLinuxTimeZoneInfo(int32_t Year, const std::string& FileName) : Year(Year) {
  LoadTimeZoneFile(FileName);
  FindYearTransitions();
  FillZoneInfo();
}

std::unique_ptr<TLinuxTimeZoneInfo> TLinuxTimeZoneInfo::CreateFromData(int32_t Year,
                                                                       std::string_view Data) {
  // Plain new, because make_unique cannot reach the private constructor.
  std::unique_ptr<TLinuxTimeZoneInfo> zone(new TLinuxTimeZoneInfo(Year, TFromData{}));
  zone->LoadTimeZoneData(Data);
  zone->FindYearTransitions();
  zone->FillZoneInfo();
  return zone;
}

void TLinuxTimeZoneInfo::LoadTimeZoneFile(const std::string& FileName) {
  Info = TInfo();
  std::string name = FileName;
  if (name.empty()) {
    const char* dir = getenv("TZDIR");
    name = dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo";
    if (name.back() != '/') name += '/';
    name += "localtime";
  }
  const int fd = IsUsablePath(name) ? SafeOpen(name.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) throw core::Exception("Cannot open file");
  TFileSource source(fd);
  ParseZone(source, Info);
}

void TLinuxTimeZoneInfo::LoadTimeZoneData(std::string_view Data) {
  TMemorySource source(Data);
  ParseZone(source, Info);
}

std::string TLinuxTimeZoneInfo::AbbreviationAt(uint8_t Index) const {
  const std::string& all = Info.Abbreviations;
  if (Index >= all.size()) return std::string();
  // An index may point into the middle of a longer name, so the text runs from there to the next
  // NUL. In "LMT\0CET\0", index 4 gives "CET".
  const size_t end = all.find('\0', Index);
  return all.substr(Index, end == std::string::npos ? std::string::npos : end - Index);
}

void TLinuxTimeZoneInfo::FindYearTransitions() {
  HasDaylight = false;
  StandardType = DaylightType = tttinfo();
  StandardStart = DaylightStart = 0;
  StandardAbbreviation.clear();
  DaylightAbbreviation.clear();
  if (Info.Types.empty()) return;

  // Abbreviations are compared by text, since two different indexes can hold the same name.
  auto same_local_time = [this](const tttinfo& A, const tttinfo& B) {
    return A.GmtOffset == B.GmtOffset && (A.IsDst != 0) == (B.IsDst != 0) &&
           AbbreviationAt(A.AbbrIndex) == AbbreviationAt(B.AbbrIndex);
  };
  int64_t last = -1;         // the last change before the year
  int64_t last_change = -1;  // the last change of all
  bool in_year = false;
  const tttinfo* before = &Info.Types[0];
  for (size_t i = 0; i < Info.Transitions.size(); ++i) {
    const tttinfo& type = Info.Types[Info.TypeIndexes[i]];
    const bool changes = !same_local_time(type, *before);
    // Moves on even when nothing changes, so that each transition is compared with the one
    // directly before it.
    before = &type;
    if (!changes) continue;
    last_change = static_cast<int64_t>(i);
    const int64_t year = LocalYearOf(Info.Transitions[i]);
    if (year == Year) {
      in_year = true;
      // Transitions ascend, so a later change of the same kind overwrites an earlier one and the
      // year's last remains.
      if (type.IsDst != 0) {
        DaylightType = type;
        DaylightStart = Info.Transitions[i];
        HasDaylight = true;
      } else {
        StandardType = type;
        StandardStart = Info.Transitions[i];
      }
    } else if (year < Year) {
      last = static_cast<int64_t>(i);
    }
  }
  if (!in_year) {
    // The rule speaks only for times after the table. With changes in 2005 and 2007, 2006 has last
    // 0 and last_change 1 and keeps the 2005 type; 2010 has both at 1 and tries the rule.
    const bool after_table = last_change < 0 || last == last_change;
    if (after_table && FindRuleTransitions()) return;
    StandardType = last >= 0 ? Info.Types[Info.TypeIndexes[last]] : Info.Types[0];
  }
  StandardAbbreviation = AbbreviationAt(StandardType.AbbrIndex);
  if (HasDaylight) DaylightAbbreviation = AbbreviationAt(DaylightType.AbbrIndex);
}

bool TLinuxTimeZoneInfo::FindRuleTransitions() {
  TZoneRule rule;
  // Nothing is assigned before this test, so on false the caller can still fall back to the table.
  if (Info.Footer.empty() || !ParseZoneRule(Info.Footer, rule) || !rule.HasDates) return false;
  StandardType = tttinfo();
  StandardType.GmtOffset = rule.StandardOffset;
  DaylightType = tttinfo();
  DaylightType.GmtOffset = rule.DaylightOffset;
  DaylightType.IsDst = 1;
  // Each change is written on the clock in force just before it, hence the crossed offsets. For
  // "CET-1CEST,M3.5.0,M10.5.0/3" in 2024 both changes come out at 01:00 UTC, on March 31 and
  // October 27.
  DaylightStart = ZoneRuleDateTime(rule.Start, Year, rule.StandardOffset);
  StandardStart = ZoneRuleDateTime(rule.End, Year, rule.DaylightOffset);
  HasDaylight = true;
  StandardAbbreviation = rule.StandardName;
  DaylightAbbreviation = rule.DaylightName;
  return true;
}

void TLinuxTimeZoneInfo::FillZoneInfo() {
  ZoneInfo = TIME_ZONE_INFORMATION{};
  // Bias counts west as positive: an offset of 3600 gives -60. Seconds short of a full minute are
  // dropped.
  ZoneInfo.Bias = -(StandardType.GmtOffset / 60);
  WidenName(ZoneInfo.StandardName, StandardAbbreviation);
  if (!HasDaylight) {
    WidenName(ZoneInfo.DaylightName, StandardAbbreviation);
    return;
  }
  ZoneInfo.DaylightBias =
      static_cast<int32_t>((int64_t(StandardType.GmtOffset) - DaylightType.GmtOffset) / 60);
  // Adding the offset in force before the change makes the UTC breakdown show the old wall clock:
  // 01:00 UTC with daylight offset 7200 gives 03:00.
  SetChangeDate(ZoneInfo.StandardDate, StandardStart + DaylightType.GmtOffset);
  SetChangeDate(ZoneInfo.DaylightDate, DaylightStart + StandardType.GmtOffset);
  WidenName(ZoneInfo.DaylightName, DaylightAbbreviation);
}

uint32_t TLinuxTimeZoneInfo::StateAt(int64_t Now) const {
  if (!HasDaylight) return 0;
  // Each span includes its first second and excludes its last bound. This line serves years with
  // daylight time in the middle, the next one those with standard time in the middle.
  if (DaylightStart < StandardStart) return DaylightStart <= Now && Now < StandardStart ? 2 : 1;
  if (StandardStart < DaylightStart) return StandardStart <= Now && Now < DaylightStart ? 1 : 2;
  return 1;
}

std::string TLinuxTimeZoneInfo::LocalZoneFileName() {
  const char* tz = getenv("TZ");
  if (tz == nullptr) return "/etc/localtime";
  std::string_view name(tz);
  const bool colon = !name.empty() && name[0] == ':';
  if (colon) name.remove_prefix(1);
  const char* dir = getenv("TZDIR");
  const std::string zone_dir = dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo";
  if (name.empty()) return zone_dir + "/UTC";
  std::string path = name[0] == '/' ? std::string(name) : zone_dir + "/" + std::string(name);
  TZoneRule rule;
  // A file wins over a rule of the same spelling, and a leading colon rules out the rule reading
  // altogether.
  if (!colon && access(path.c_str(), F_OK) != 0 && ParseZoneRule(name, rule))
    return "/etc/localtime";
  return path;
}

void TLinuxTimeZoneInfo::ReloadTimeZone() {
  TZoneState& state = State();
  state.Lock.BeginWrite();
  try {
    // The new description is complete before it replaces the old one, so a failed load changes
    // nothing. Readers wait while the file is read.
    auto fresh = std::make_unique<TLinuxTimeZoneInfo>(CurrentLocalYear());
    state.Current = std::move(fresh);
  } catch (...) {
    const bool keep_old = state.Current != nullptr;
    state.Lock.EndWrite();
    if (keep_old) return;
    throw;
  }
  state.Lock.EndWrite();
}

uint32_t GetTimeZoneInformation(TIME_ZONE_INFORMATION& TZI) {
  TZoneState& state = State();
  // After one reload a description of another year is accepted too; otherwise a failed reload that
  // kept the old one would repeat forever.
  for (bool reloaded = false;; reloaded = true) {
    state.Lock.BeginRead();
    const TLinuxTimeZoneInfo* zone = state.Current.get();
    if (zone != nullptr && (reloaded || zone->GetYear() == CurrentLocalYear())) {
      TZI = zone->GetZoneInfo();
      const uint32_t code = zone->StateAt(static_cast<int64_t>(time(nullptr)));
      state.Lock.EndRead();
      return code;
    }
    // The read side must be released first, because ReloadTimeZone takes the write side of the
    // same lock.
    state.Lock.EndRead();
    TLinuxTimeZoneInfo::ReloadTimeZone();
  }
}

namespace detail {

// The caller owns the result. Passing null leaves no description, so the next
// GetTimeZoneInformation loads one.
std::unique_ptr<TLinuxTimeZoneInfo> ExchangeTimeZoneForTesting(
    std::unique_ptr<TLinuxTimeZoneInfo> Zone) {
  TZoneState& state = State();
  state.Lock.BeginWrite();
  std::swap(state.Current, Zone);
  state.Lock.EndWrite();
  return Zone;
}

}  // namespace detail

}  // namespace sys
