// Date values and recurrence rules on any bytes. The first byte picks the
// reader; the rest is the text. A rule written from what was read reads back
// into the same rule text in the same form, and every date value read writes
// and reads back to itself.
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

void CheckRule(std::string_view Text, bool Legacy) {
  auto rule = versit::ParseRRule(Text, Legacy);
  const std::string written = versit::FormatRRule(*rule, Legacy, false);
  auto again = versit::ParseRRule(written, Legacy);
  Check(versit::FormatRRule(*again, Legacy, false) == written);
  // The other form and the date-only end never fail.
  (void)versit::FormatRRule(*rule, !Legacy, true);
}

void CheckDate(std::string_view Text, versit::TVersitDateType Kind) {
  versit::TvtHelperTimeFormat format = versit::htfUTC;
  const core::TDateTime value = versit::ParseDateValue(Text, Kind, &format, {});
  Check(std::isfinite(value));
  const std::string written = versit::FormatDateValue(Kind, format, {}, nullptr, value);
  if (Kind == versit::vdtDate || value == 0) return;
  // A duration text beyond ten years reads as a day count that counts as a
  // date, and is written as one.
  const bool durationText = Text[0] == '+' || Text[0] == '-' || Text[0] == 'P';
  if (Kind == versit::vdtDuration && durationText && !versit::IsDuration(value)) return;
  const core::TDateTime back = versit::ParseDateValue(written, Kind);
  // An absolute trigger is written as a UTC date-time, so a date-only one
  // comes back without its floating mark.
  if (Kind == versit::vdtDuration && !versit::IsDuration(value)) {
    Check(std::fabs(std::fabs(back) - std::fabs(value)) < 1e-6);
  } else {
    Check(std::fabs(back - value) < 1e-6);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  switch (Data[0] % 5) {
    case 0:
      CheckRule(text, false);
      break;
    case 1:
      CheckRule(text, true);
      break;
    case 2:
      CheckDate(text, versit::vdtDuration);
      break;
    case 3:
      CheckDate(text, versit::vdtDateTime);
      break;
    case 4:
      CheckDate(text, versit::vdtDate);
      break;
  }
  return 0;
}
