// The factory on any bytes: the object it makes is the one the first
// non-empty line names, its rebuilt text is read back by the factory as the
// same class (and rebuilt again), and reading the bytes as many objects
// from one reader begins with the same object and moves on with each one.
// Whether a rebuild is stable is each object's own target's question.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "streams/StreamReaders.h"
#include "streams/StreamTools.h"
#include "versit/VersitRecurrenceUnit.h"
#include "versit/VersitUnit.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

core::Ref<versit::TXVersitParser> LoadText(std::string_view Text) {
  return versit::TVersitFactory::LoadObject(streams::TStreamTools::StringToStream(Text).release(),
                                            true);
}

// The recurrence operations on every event of a calendar: they raise
// nothing but the pattern's error, and a moved event starts on its first
// occurrence, so a second move changes nothing.
void CheckRecurrences(versit::TvCalendar& Calendar) {
  for (int32_t i = 0; i < Calendar.Objects->Count(); ++i) {
    versit::TvCalendarObject& event = *Calendar.Objects->GetItem(i);
    try {
      (void)versit::AllOccurrencesExcluded(event);
      versit::MoveStartToFirstOccurrence(event);
      const double start = event.DTStart, end = event.DTEnd;
      versit::MoveStartToFirstOccurrence(event);
      Check(event.DTStart == start && event.DTEnd == end);
    } catch (const versit::EInvalidRecurrencePatternException&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // Keep the clock fixed: zone rules are chosen by the current year.
  versit::SetVersitClock([] { return core::TDateTime(46000); });
  const std::string_view input(reinterpret_cast<const char*>(Data), Size);

  std::string type;
  {
    auto stream = streams::TStreamTools::StringToStream(input);
    streams::TStreamReader reader(stream.get(), false);
    type = versit::TXVersitParser::PeekObjectType(reader);
  }
  core::Ref<versit::TXVersitParser> object = LoadText(input);
  Check((object != nullptr) == (versit::TVersitFactory::CreateObjectOfType(type) != nullptr));
  if (object == nullptr) return 0;

  const std::string first = object->Text();
  core::Ref<versit::TXVersitParser> again = LoadText(first);
  Check(again != nullptr && std::string(again->ClassName()) == object->ClassName());
  Check(LoadText(again->Text()) != nullptr);

  // One object after another from a reader: the first is the same object,
  // and every call moves the reader on until nothing is left to make.
  auto stream = streams::TStreamTools::StringToStream(input);
  streams::TStreamReader reader(stream.get(), false);
  core::Ref<versit::TXVersitParser> next = versit::TVersitFactory::LoadObject(reader);
  Check(next != nullptr && std::string(next->ClassName()) == object->ClassName());
  Check(next->Text() == first);
  for (int64_t position = reader.GetPosition(); next != nullptr;) {
    next = versit::TVersitFactory::LoadObject(reader);
    if (next == nullptr) break;
    Check(reader.GetPosition() > position);
    position = reader.GetPosition();
    (void)next->Text();
  }
  if (auto* calendar = dynamic_cast<versit::TvCalendar*>(object.get())) CheckRecurrences(*calendar);
  return 0;
}
