// The zone file reader on any bytes, for a year inside a table and one past
// it: it either raises one of its own texts or gives a description that
// keeps its promises (indexes in range, names terminated, a state code of
// 0 to 2, dates only with daylight time, weeks 1 to 5). The same bytes go
// to the TZ rule parser, whose dates must be computable for any year.
#include <stdlib.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Exceptions.h"
#include "system/LinuxTimeZones.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

bool Terminated(const char16_t (&Name)[32]) {
  for (char16_t c : Name)
    if (c == 0) return true;
  return false;
}

bool IsZero(const sys::TSystemTime& D) {
  return D.wYear == 0 && D.wMonth == 0 && D.wDayOfWeek == 0 && D.wDay == 0 && D.wHour == 0 &&
         D.wMinute == 0 && D.wSecond == 0 && D.wMilliseconds == 0;
}

void CheckDate(const sys::TSystemTime& D) {
  Check(D.wYear == 0 && D.wMilliseconds == 0);
  Check(D.wMonth >= 1 && D.wMonth <= 12 && D.wDay >= 1 && D.wDay <= 5 && D.wDayOfWeek <= 6);
  Check(D.wHour <= 23 && D.wMinute <= 59 && D.wSecond <= 60);
}

void CheckDescription(const sys::TLinuxTimeZoneInfo& Zone) {
  const sys::TInfo& info = Zone.GetInfo();
  Check(info.TypeCount > 0 && size_t(info.TypeCount) == info.Types.size());
  Check(size_t(info.TimeCount) == info.Transitions.size() &&
        info.TypeIndexes.size() == info.Transitions.size());
  for (uint8_t index : info.TypeIndexes) Check(index < info.TypeCount);
  for (const sys::tttinfo& type : info.Types) Check(type.AbbrIndex < info.Abbreviations.size());
  Check(info.LeapCount == 0);

  const sys::TIME_ZONE_INFORMATION& zi = Zone.GetZoneInfo();
  Check(Terminated(zi.StandardName) && Terminated(zi.DaylightName));
  Check(zi.StandardBias == 0);
  Check(zi.Bias == -(Zone.GetStandardType().GmtOffset / 60));
  const uint32_t code = Zone.StateAt(static_cast<int64_t>(time(nullptr)));
  if (!Zone.GetHasDaylight()) {
    Check(code == 0);
    Check(IsZero(zi.StandardDate) && IsZero(zi.DaylightDate) && zi.DaylightBias == 0);
    Check(std::u16string(zi.StandardName) == std::u16string(zi.DaylightName));
    return;
  }
  Check(code == 1 || code == 2);
  CheckDate(zi.StandardDate);
  CheckDate(zi.DaylightDate);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const bool zone_set = [] {
    setenv("TZ", "UTC", 1);
    tzset();
    return true;
  }();
  (void)zone_set;
  const std::string_view bytes(reinterpret_cast<const char*>(Data), Size);

  for (int32_t year : {2026, 2040}) {
    try {
      CheckDescription(*sys::TLinuxTimeZoneInfo::CreateFromData(year, bytes));
    } catch (const core::Exception& e) {
      const std::string& m = e.Message();
      Check(m == "Cannot read tzhead" || m == "Invalid time zone file" ||
            m == "Number of leap seconds is not 0, not supported.");
    }
  }

  sys::TZoneRule rule;
  if (sys::ParseZoneRule(bytes, rule) && rule.HasDates) {
    for (int32_t year : {1, 2026, 9999}) {
      const int64_t start = sys::ZoneRuleDateTime(rule.Start, year, rule.StandardOffset);
      const int64_t end = sys::ZoneRuleDateTime(rule.End, year, rule.DaylightOffset);
      // Both fall within a few days of the year.
      const int64_t year_start = (int64_t(year) - 1970) * 31556952;
      for (int64_t t : {start, end})
        Check(t > year_start - 40LL * 86400 && t < year_start + 400LL * 86400);
    }
  }
  return 0;
}
