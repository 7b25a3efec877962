// The local time zone described in the Windows layout (TIME_ZONE_INFORMATION):
// offsets, names and this year's changes between standard and daylight time,
// read from the zone's TZif file (RFC 8536). System services.
//
// The numeric local offset of the date conversions comes from the C library
// (system/DateUtils.h); this description is for code that needs the rules,
// such as the calendar conversions. It follows the same zone as the C
// library: the one TZ names, else "/etc/localtime".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Object.h"
#include "system/DateUtils.h"

namespace sys {

// One local-time type of a zone file (8 bytes in memory).
struct tttinfo {
  int32_t GmtOffset = 0;  // seconds east of UTC
  uint8_t IsDst = 0;      // non-zero: daylight time
  uint8_t AbbrIndex = 0;  // index into TInfo::Abbreviations
  bool IsStd = false;
  bool IsGmt = false;
};
static_assert(sizeof(tttinfo) == 8, "a local-time type is 8 bytes");

// One leap-second record. Kept for the layout: files with leap seconds are
// refused.
struct tleap {
  int32_t Transition = 0;
  int32_t Correction = 0;
};

// A parsed zone file. From version 2 on the 64-bit block is the one read.
struct TInfo {
  int32_t TimeCount = 0;
  int32_t LeapCount = 0;
  int32_t TypeCount = 0;
  // TimeCount Unix times of the changes, ascending.
  std::vector<int64_t> Transitions;
  // The type of each transition, each below TypeCount.
  std::vector<uint8_t> TypeIndexes;
  std::vector<tttinfo> Types;
  // NUL-terminated abbreviations addressed by AbbrIndex.
  std::string Abbreviations;
  std::vector<tleap> Leaps;
  // Version 2 on: the TZ rule of the footer, for the times after the last
  // transition ("" when there is none).
  std::string Footer;
};

// The zone in the Windows layout. Dates: wYear and wMilliseconds 0,
// wDayOfWeek the weekday of the change (0 = Sunday), wDay its week of the
// month, 1 to 4, or 5 ("last") when it falls in the last seven days of its
// month. Everything but Bias and the names is 0 without daylight time.
struct TIME_ZONE_INFORMATION {
  int32_t Bias;               // minutes; UTC = local standard time + Bias
  char16_t StandardName[32];  // zero-terminated
  TSystemTime StandardDate;   // this year's change to standard time
  int32_t StandardBias;       // always 0
  char16_t DaylightName[32];  // zero-terminated
  TSystemTime DaylightDate;   // this year's change to daylight time
  int32_t DaylightBias;       // minutes added to Bias in daylight time
};
static_assert(sizeof(TSystemTime) == 16, "eight 16-bit fields");
static_assert(offsetof(TIME_ZONE_INFORMATION, StandardName) == 4);
static_assert(offsetof(TIME_ZONE_INFORMATION, StandardDate) == 68);
static_assert(offsetof(TIME_ZONE_INFORMATION, StandardBias) == 84);
static_assert(offsetof(TIME_ZONE_INFORMATION, DaylightName) == 88);
static_assert(offsetof(TIME_ZONE_INFORMATION, DaylightDate) == 152);
static_assert(offsetof(TIME_ZONE_INFORMATION, DaylightBias) == 168);
static_assert(sizeof(TIME_ZONE_INFORMATION) == 172, "the Windows layout");

// The description of one zone for one calendar year.
//
// Zone file errors raise core::Exception: "Cannot open file", "Cannot read
// tzhead" (shorter than its header, or no "TZif" magic), "Number of leap
// seconds is not 0, not supported." and "Invalid time zone file" (a count
// whose data the file does not hold, a type or abbreviation index out of
// range, no types).
class TLinuxTimeZoneInfo : public core::TObject {
 public:
  QUILL_CLASS_NAME(TLinuxTimeZoneInfo)

  // Describes Year of the local zone (the file LocalZoneFileName names).
  explicit TLinuxTimeZoneInfo(int32_t Year);
  // Describes Year of the zone file FileName.
  TLinuxTimeZoneInfo(int32_t Year, const std::string& FileName);
  // Describes Year of the zone file whose bytes are Data.
  static std::unique_ptr<TLinuxTimeZoneInfo> CreateFromData(int32_t Year, std::string_view Data);

  // Reads FileName into Info (an empty FileName: "localtime" in the zone
  // folder, TZDIR when set, else "/usr/share/zoneinfo").
  void LoadTimeZoneFile(const std::string& FileName);
  // Reads the bytes of a zone file into Info.
  void LoadTimeZoneData(std::string_view Data);
  // Finds Year's last change to standard time and last change to daylight
  // time (breaking the transitions down with the C library's local time),
  // and the types in force after them. A transition that keeps the local
  // time (offset, daylight flag and abbreviation) is no change. A year after
  // the table takes its changes from the footer rule when that has daylight
  // time; otherwise a year without changes takes the type of the last change
  // before it (the first type before any change).
  void FindYearTransitions();
  // Fills ZoneInfo from what FindYearTransitions found.
  void FillZoneInfo();

  // Under the write side of the shared lock: describes the current local
  // year anew and makes that the current description. When that fails the
  // old description stays and the error is dropped; without one it is
  // raised.
  static void ReloadTimeZone();
  // The zone file the C library's local time follows: "/etc/localtime"
  // without TZ; a name (":Area/City" or "Area/City") under the zone folder;
  // an absolute path as it is; an empty TZ the folder's "UTC". A TZ that is
  // a POSIX rule with no file of that name gives "/etc/localtime".
  static std::string LocalZoneFileName();

  // The state code at the Unix time Now: 0 without daylight time this year,
  // 1 in standard time, 2 in daylight time (1 when both changes fall at the
  // same moment).
  uint32_t StateAt(int64_t Now) const;

  const TInfo& GetInfo() const { return Info; }
  const tttinfo& GetStandardType() const { return StandardType; }
  const tttinfo& GetDaylightType() const { return DaylightType; }
  int64_t GetStandardStart() const { return StandardStart; }
  int64_t GetDaylightStart() const { return DaylightStart; }
  bool GetHasDaylight() const { return HasDaylight; }
  const TIME_ZONE_INFORMATION& GetZoneInfo() const { return ZoneInfo; }
  int32_t GetYear() const { return Year; }
  // The abbreviations of the standard and daylight types found.
  const std::string& GetStandardAbbreviation() const { return StandardAbbreviation; }
  const std::string& GetDaylightAbbreviation() const { return DaylightAbbreviation; }

 private:
  struct TFromData {};
  TLinuxTimeZoneInfo(int32_t Year, TFromData);

  // FindYearTransitions from the footer rule; false when it has no
  // daylight time.
  bool FindRuleTransitions();
  std::string AbbreviationAt(uint8_t Index) const;

  TInfo Info;
  tttinfo StandardType;
  tttinfo DaylightType;
  int64_t StandardStart = 0;
  int64_t DaylightStart = 0;
  bool HasDaylight = false;
  TIME_ZONE_INFORMATION ZoneInfo{};
  int32_t Year;
  std::string StandardAbbreviation;
  std::string DaylightAbbreviation;
};

// Copies the current description into TZI (loading it first when there is
// none yet, or when the local year has turned since it was made) and returns
// the state code of the current time (see StateAt). Raises the zone file's
// error when no description can be had.
uint32_t GetTimeZoneInformation(TIME_ZONE_INFORMATION& TZI);

namespace detail {
// Makes Zone the current description (under the write side) and returns the
// one it replaces: tests put in a description of another year or zone.
std::unique_ptr<TLinuxTimeZoneInfo> ExchangeTimeZoneForTesting(
    std::unique_ptr<TLinuxTimeZoneInfo> Zone);
}  // namespace detail

// A POSIX TZ rule ("CET-1CEST,M3.5.0,M10.5.0/3"), as zone file footers and
// the TZ variable hold it. Offsets are seconds east of UTC.
struct TZoneRuleDate {
  enum TKind : uint8_t { rdJulian1, rdZeroBased, rdMonthWeekDay };
  TKind Kind = rdMonthWeekDay;
  int32_t Day = 0;      // Jn: 1 to 365 (no February 29); n: 0 to 365; M: weekday 0 to 6
  int32_t Month = 0;    // M: 1 to 12
  int32_t Week = 0;     // M: 1 to 5 (5: the last)
  int32_t Time = 7200;  // seconds after local midnight, -167 to 167 hours
};
struct TZoneRule {
  std::string StandardName;
  int32_t StandardOffset = 0;
  bool HasDaylight = false;
  std::string DaylightName;
  int32_t DaylightOffset = 0;
  bool HasDates = false;
  TZoneRuleDate Start;  // change to daylight time, on the standard clock
  TZoneRuleDate End;    // change to standard time, on the daylight clock
};
// Parses Text into Rule; false when it is no rule.
bool ParseZoneRule(std::string_view Text, TZoneRule& Rule);
// The Unix time of Date in Year on a clock Offset seconds east of UTC.
int64_t ZoneRuleDateTime(const TZoneRuleDate& Date, int32_t Year, int32_t Offset);

}  // namespace sys
