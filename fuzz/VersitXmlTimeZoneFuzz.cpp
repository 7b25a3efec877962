// Time-zone records on any bytes, as the record itself (first byte even) or
// as its Base64 text (odd). The bytes come back as read; a record either
// raises the date-encoding error or gives a zone with finite offsets whose
// record converts again with the same offsets.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "core/Base64.h"
#include "core/Exceptions.h"
#include "versit/VersitConvertUnit.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

core::Ref<versit::TvTimeZone> Convert(const versit::TIME_ZONE_INFORMATION& Info) {
  try {
    return versit::TimeZoneInfoToVTimeZone(Info);
  } catch (const core::EConvertError&) {
    return nullptr;
  }
}

// Whether an offset has a record form: whole minutes in 32 bits.
bool InRange(double Days) {
  return std::fabs(Days * 1440) <= std::numeric_limits<int32_t>::max();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  const std::string_view input(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  core::Ref<versit::TvTimeZone> zone;
  if (Data[0] % 2 == 0) {
    const versit::TIME_ZONE_INFORMATION info = versit::TimeZoneInfoFromBytes(input);
    std::string expected(input.substr(0, versit::TimeZoneInfoSize));
    expected.resize(versit::TimeZoneInfoSize, '\0');
    Check(versit::TimeZoneInfoToBytes(info) == expected);
    zone = Convert(info);
  } else {
    try {
      zone = versit::Base64ToVTimeZone(input);
    } catch (const core::EConvertError&) {
      return 0;
    }
  }
  if (!zone) return 0;
  for (const double date : {46000.25, 46100.5, 46200.75, 46300.0}) {
    Check(std::isfinite(zone->GetOffset(date, true, true)));
    Check(std::isfinite(zone->GetOffset(date, true, false)));
  }
  for (const bool noYear : {false, true}) {
    const std::string base64 = versit::VTimeZoneToBase64(*zone, noYear, false);
    Check(core::DecodeBase64(base64).size() == versit::TimeZoneInfoSize);
    auto again = Convert(versit::VTimeZoneToTimeZoneInfo(*zone, noYear));
    // A rule by day of the month can come back as a date that does not
    // exist in its year (31 February): that raises, as any such date does.
    if (!again) continue;
    const versit::TvTimeZoneData &s = *zone->Standard, &d = *zone->Daylight;
    if (!InRange(s.OffsetTo)) continue;
    Check(std::fabs(s.OffsetTo - again->Standard->OffsetTo) < 1e-9);
    Check(again->Daylight->Defined == zone->Daylight->Defined);
    if (d.Defined && InRange(d.OffsetTo - s.OffsetTo)) {
      Check(std::fabs(d.OffsetTo - again->Daylight->OffsetTo) < 1e-9);
    }
  }
  return 0;
}
