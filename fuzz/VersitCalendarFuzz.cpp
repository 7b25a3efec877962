// A calendar loaded from any bytes, in both text forms: loading never
// fails, the rebuilt text loads again with the same objects and zones, and
// rebuilding that load writes the same text again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "versit/VersitUnit.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

std::string Rebuilt(std::string_view Text, int32_t& Objects, int32_t& Zones) {
  auto calendar = core::MakeRef<versit::TvCalendar>();
  calendar->LoadFromString(Text);
  Objects = calendar->Objects->Count();
  Zones = calendar->TimeZones->Count();
  for (int32_t i = 0; i < Objects; ++i) {
    versit::TvCalendarObject* object = calendar->Objects->GetItem(i);
    // The conversions of any date are defined.
    (void)object->ToUniversalTime(object->DTStart);
    (void)object->ToLocalTime(object->DTEnd);
  }
  return calendar->Text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // Keep the clock fixed: zone rules are chosen by the current year.
  versit::SetVersitClock([] { return core::TDateTime(46000); });
  const std::string_view input(reinterpret_cast<const char*>(Data), Size);
  int32_t objects = 0, zones = 0;
  const std::string first = Rebuilt(input, objects, zones);
  int32_t objectsAgain = 0, zonesAgain = 0;
  const std::string second = Rebuilt(first, objectsAgain, zonesAgain);
  Check(objectsAgain == objects);
  Check(zonesAgain == zones);
  int32_t objectsThird = 0, zonesThird = 0;
  const std::string third = Rebuilt(second, objectsThird, zonesThird);
  Check(third == second);
  return 0;
}
