// VTIMEZONE blocks on any bytes, and the zone's offset at fuzzed dates. The
// first two bytes pick a day of 1900 to 2079 and the time of day; the rest is
// the block, read in both forms. Reading never fails, every offset is a
// finite number, and what is written reads again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "versit/VersitTypes.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

core::TDateTime FixedNow() {
  return 46174.5;
}  // 2026-06-01 12:00

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  versit::SetVersitClock(&FixedNow);
  const core::TDateTime date = 2 + (Data[0] * 256 + Data[1]) + (Data[1] % 24) / 24.0;
  const std::string_view text(reinterpret_cast<const char*>(Data) + 2, Size - 2);
  for (const versit::TVersitFormat format : {versit::vf8bit, versit::vf7bit}) {
    auto zone = core::MakeRef<versit::TvTimeZone>();
    Check(versit::ReadTimeZone(text, *zone, format));
    for (const bool utc : {false, true}) {
      Check(std::isfinite(zone->GetOffset(date, true, utc)));
      Check(std::isfinite(zone->GetOffset(-date, true, utc)));
    }
    const std::string written = versit::TimeZoneToText(*zone, format);
    auto again = core::MakeRef<versit::TvTimeZone>();
    Check(versit::ReadTimeZone(written, *again, format));
    Check(std::isfinite(again->GetOffset(date, true, true)));
  }
  return 0;
}
