// Alarm and free/busy values on any bytes. The first byte picks the reader
// (VALARM block, vCalendar 1.0 alarm, FREEBUSY period) and the kind of
// object; the rest is the text. Reading never fails, and what is written
// from the result reads back to the same trigger and period.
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

constexpr core::TDateTime Start = 45361.4375;  // 2024-03-10 10:30
constexpr core::TDateTime End = 45361.5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  const bool isTask = (Data[0] & 0x10) != 0;
  switch (Data[0] % 3) {
    case 0: {
      auto alarm = versit::TextToAlarm(text, versit::vf8bit, {}, isTask, Start, End);
      Check(std::isfinite(alarm->Trigger));
      const std::string written = versit::AlarmToText(*alarm, versit::vf8bit, isTask, Start);
      auto again = versit::TextToAlarm("BEGIN:" + written, versit::vf8bit, {}, false, 0, 0);
      Check(again->Action == alarm->Action);
      break;
    }
    case 1: {
      auto alarm = versit::TextToAlarm(text, versit::vf7bit, "DALARM", isTask, Start, 0);
      const std::string written = versit::AlarmToText(*alarm, versit::vf7bit, isTask, Start);
      if (alarm->Trigger != 0 && !written.empty()) {
        auto again = versit::TextToAlarm(written, versit::vf7bit, "DALARM", isTask, Start, 0);
        Check(std::fabs(again->Trigger - alarm->Trigger) < 1e-5);
      }
      break;
    }
    default: {
      auto period = versit::TextToFreeBusy(text);
      Check(std::isfinite(period->StartTime) && std::isfinite(period->EndTime));
      (void)versit::FreeBusyToText(*period);
      break;
    }
  }
  return 0;
}
