// Events and tasks in the XML item form on any bytes. The first byte picks
// the dialect, whether a calendar or a target is given and the machine-zone
// bits, the second the option bits; the rest is the XML text. What is read
// is a calendar text that loads again (an impossible zone record raises
// the date-encoding error), and its first object writes an item
// that reads again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Exceptions.h"
#include "streams/XMLObject.h"
#include "versit/VersitConvertUnit.h"
#include "versit/VersitUnit.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

core::TDateTime FixedNow() {
  return 46174.4375;
}  // 2026-06-01 10:30

uint32_t OptionsOf(uint8_t Bits) {
  static constexpr uint32_t table[8] = {versit::xoNoDefaultZone,    versit::xoMeetingRequest,
                                        versit::xoBodyElement,      versit::xoCarriedTask,
                                        versit::xoPlainItem,        versit::xoWithReminders,
                                        versit::xoNoSavedAttendees, versit::xoHTMLBody};
  uint32_t options = 0;
  for (int k = 0; k < 8; ++k) {
    if (Bits & (1u << k)) options |= table[k];
  }
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  versit::SetVersitClock(&FixedNow);
  const bool eas = (Data[0] & 1) != 0;
  const uint32_t options = OptionsOf(Data[1]);
  const std::string_view text(reinterpret_cast<const char*>(Data) + 2, Size - 2);

  core::Ref<versit::TvCalendar> given;
  core::Ref<versit::TvCalendarObject> target;
  if (Data[0] & 2) {
    given = core::MakeRef<versit::TvCalendar>();
    versit::TvCalendarObject* first = given->AddObject();
    first->Summary = "given";
    first->DTStart = 46175.375;
    first->DTEnd = 46175.4375;
  } else if (Data[0] & 4) {
    target = core::MakeRef<versit::TvCalendarObject>(nullptr);
    target->DTStart = 46175.375;
    target->Due = 46176;
  }
  versit::TReminderCallbackData data;
  data.OwnerAddress = "owner@example.org";
  data.WithReminders = (Data[0] & 8) != 0;

  std::string result;
  try {
    result = versit::XMLToVCalendarObject(text, eas, options, given.get(), data.WithReminders,
                                          target.get(), nullptr, "org@example.org");
  } catch (const core::EConvertError&) {
    // An impossible zone record or date: the documented failure.
    if (target) Check(target->Calendar == nullptr);
    return 0;
  }
  if (target) Check(target->Calendar == nullptr);
  if (result.empty()) return 0;
  Check(result.starts_with("BEGIN:VCALENDAR\r\n"));
  auto calendar = core::MakeRef<versit::TvCalendar>();
  Check(calendar->LoadFromString(result));
  if (calendar->FirstObject() == nullptr) return 0;
  const int32_t objects = calendar->Objects->Count();
  const std::string xml = versit::VCalendarObjectToXML(*calendar, eas, options, nullptr, &data);
  // The writer leaves the calendar's objects and zones where they were.
  Check(calendar->Objects->Count() == objects);
  if (xml.empty()) return 0;
  streams::TXMLObject doc(xml);
  int elements = 0;
  for (const streams::TXMLObject* child : doc.Children()) {
    if (!child->Name().empty()) ++elements;
  }
  Check(elements == 1);
  const std::string again =
      versit::XMLToVCalendarObject(xml, eas, options, nullptr, data.WithReminders);
  Check(again.starts_with("BEGIN:VCALENDAR\r\n"));
  return 0;
}
