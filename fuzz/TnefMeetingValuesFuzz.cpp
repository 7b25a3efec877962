// The binary values of TNEF meetings on any data: the first byte picks the
// reader (global object id, recurrence pattern, time-zone definition), the
// rest is the value. The calendar they fill must then write.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Exceptions.h"
#include "mail/TNEFParserUnit.h"
#include "streams/StreamTools.h"
#include "versit/VersitCalendar.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

// Bytes as the one value of a Binary property.
std::string AsValue(const std::string& Bytes) {
  std::string s;
  auto put32 = [&](uint32_t V) {
    for (int k = 0; k < 4; ++k) s.push_back(char((V >> (8 * k)) & 0xFF));
  };
  put32(1);
  put32(uint32_t(Bytes.size()));
  s += Bytes;
  s.append((4 - Bytes.size() % 4) % 4, '\0');
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > 100000) return 0;
  const char selector = char(Data[0]);
  const std::string value(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  mail::TTNEFParser parser;
  parser.EnsureCalendarObject(versit::vctEvent);
  versit::TvCalendarObject* object = parser.CalendarObject;
  object->UID = "fuzz";
  object->DTStart = 45000.375;
  try {
    if (selector == 'r') {
      parser.ReadRecurrence(value, object);
      // Every record needs at least 14 bytes.
      Check(size_t(parser.Calendar->Objects->Count()) <= 1 + value.size() / 14);
    } else {
      auto source = streams::TStreamTools::StringToStream(AsValue(value));
      parser.Stream = source.get();
      parser.HasSize = true;
      if (selector == 'z') {
        auto zone = parser.ReadTimeZoneDefinition(0x0102, "ZONE");
        Check(zone != nullptr);
        if (!zone->TZID.empty()) object->UseTimeZone(*zone);
      } else {
        mail::TGlobalObjectId id;
        parser.ReadGlobalObjectId(id, 0x0102, "GLOBAL_OBJECT_ID");
        object->UID = id.UID.empty() ? "fuzz" : id.UID;
        object->RecurrenceID = id.InstanceDate;
      }
    }
  } catch (const core::Exception&) {
  }
  const std::string text = parser.Calendar->SaveToString(true, false);
  Check(text.find("BEGIN:VCALENDAR") == 0);
  return 0;
}
