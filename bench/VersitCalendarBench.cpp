// One calendar of many VEVENTs with 20 VTIMEZONEs read into a TvCalendar
// and written back, against libical: icalparser_parse_string, a walk over
// every property of the tree, then icalcomponent_as_ical_string.
// QUILL_BENCH_VEVENTS sets the number of events (10,000 by default, 500 in
// the brief run; the measured figure uses 100,000). With
// QUILL_BENCH_CALENDAR_FILE set the generated calendar is also written to
// that file, for bench/VersitCalendarBench.py (Python's icalendar module on
// the same text).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/BenchSize.h"
#include "versit/VersitUnit.h"

#ifdef QUILL_BENCH_ICALVCAL
#include <libical/ical.h>
#endif

namespace {

int EventCount() {
  if (const char* text = std::getenv("QUILL_BENCH_VEVENTS")) {
    const long value = std::strtol(text, nullptr, 10);
    if (value > 0 && value <= 10000000) return int(value);
  }
  return quillbench::Sized(10000, 500);
}

std::string Two(int Value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", Value % 100);
  return text;
}

// Twenty zones with summer time on the last Sundays of March and October
// at offsets from -0900 to +1000, and events in them: zoned start and end,
// texts, an organizer and two attendees, categories; every fifth a weekly
// rule with an exception, every third an alarm.
const std::string& CalendarFile() {
  static const std::string text = [] {
    std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//quill//bench//EN\r\n";
    for (int z = 0; z < 20; ++z) {
      const int standard = z - 9, daylight = standard + 1;
      const auto offset = [](int Hours) {
        return std::string(Hours < 0 ? "-" : "+") + Two(std::abs(Hours)) + "00";
      };
      out += "BEGIN:VTIMEZONE\r\nTZID:Bench/Zone" + std::to_string(z) + "\r\n";
      out += "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:" + offset(standard) +
             "\r\nTZOFFSETTO:" + offset(daylight) +
             "\r\nDTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
             "END:DAYLIGHT\r\n";
      out += "BEGIN:STANDARD\r\nTZOFFSETFROM:" + offset(daylight) +
             "\r\nTZOFFSETTO:" + offset(standard) +
             "\r\nDTSTART:19701025T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
             "END:STANDARD\r\n";
      out += "END:VTIMEZONE\r\n";
    }
    const int count = EventCount();
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      const std::string zone = "Bench/Zone" + std::to_string(i % 20);
      const std::string day = "2025" + Two(1 + i % 12) + Two(1 + i % 28);
      out += "BEGIN:VEVENT\r\nUID:event-" + n + "@bench.example.com\r\n";
      out += "DTSTAMP:20250101T120000Z\r\n";
      out += "DTSTART;TZID=" + zone + ":" + day + "T" + Two(8 + i % 9) + "3000\r\n";
      out += "DTEND;TZID=" + zone + ":" + day + "T" + Two(9 + i % 9) + "0000\r\n";
      out += "SUMMARY:Meeting " + n + " about the quarterly plan\\, part " + std::to_string(i % 7) +
             "\r\n";
      out += "DESCRIPTION:Agenda for meeting " + n +
             ":\\n1. Review of the last quarter\\n2. Plans for the next one\\, with the "
             "budget\r\n and the staffing\\n3. Any other business\r\n";
      out += "LOCATION:Room " + std::to_string(100 + i % 50) + "\r\n";
      out += "ORGANIZER;CN=Organizer " + std::to_string(i % 30) + ":mailto:organizer" +
             std::to_string(i % 30) + "@example.com\r\n";
      out +=
          "ATTENDEE;CN=Ann;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED;RSVP=TRUE:mailto:"
          "ann@example.com\r\n";
      out += "ATTENDEE;CN=Bob;ROLE=OPT-PARTICIPANT:mailto:bob@example.com\r\n";
      out += "CATEGORIES:Business,Planning\r\nCLASS:PUBLIC\r\nPRIORITY:5\r\nSEQUENCE:1\r\n";
      out += "STATUS:CONFIRMED\r\nTRANSP:OPAQUE\r\n";
      if (i % 5 == 0) {
        out += "RRULE:FREQ=WEEKLY;COUNT=10;BYDAY=MO,WE\r\n";
        out += "EXDATE;TZID=" + zone + ":" + day + "T" + Two(8 + i % 9) + "3000\r\n";
      }
      if (i % 3 == 0) {
        out +=
            "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nTRIGGER:-PT15M\r\n"
            "END:VALARM\r\n";
      }
      out += "END:VEVENT\r\n";
    }
    out += "END:VCALENDAR\r\n";
    if (const char* path = std::getenv("QUILL_BENCH_CALENDAR_FILE")) {
      if (FILE* file = std::fopen(path, "wb")) {
        std::fwrite(out.data(), 1, out.size(), file);
        std::fclose(file);
      }
    }
    return out;
  }();
  return text;
}

void BM_CalendarReadWrite(benchmark::State& state) {
  const std::string& text = CalendarFile();
  versit::SetVersitClock([] { return core::TDateTime(46000); });
  size_t written = 0;
  for (auto _ : state) {
    auto calendar = core::MakeRef<versit::TvCalendar>();
    calendar->LoadFromString(text);
    written = calendar->Text().size();
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["events"] = benchmark::Counter(double(EventCount()) * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CalendarReadWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef QUILL_BENCH_ICALVCAL
// Every property of the tree, its value and its parameters touched.
size_t Walk(icalcomponent* Component) {
  size_t seen = 0;
  for (icalproperty* p = icalcomponent_get_first_property(Component, ICAL_ANY_PROPERTY); p;
       p = icalcomponent_get_next_property(Component, ICAL_ANY_PROPERTY)) {
    seen += size_t(icalvalue_isa(icalproperty_get_value(p)));
    for (icalparameter* a = icalproperty_get_first_parameter(p, ICAL_ANY_PARAMETER); a;
         a = icalproperty_get_next_parameter(p, ICAL_ANY_PARAMETER))
      ++seen;
  }
  for (icalcomponent* c = icalcomponent_get_first_component(Component, ICAL_ANY_COMPONENT); c;
       c = icalcomponent_get_next_component(Component, ICAL_ANY_COMPONENT))
    seen += Walk(c);
  return seen;
}

void BM_LibicalParseWalkWrite(benchmark::State& state) {
  const std::string& text = CalendarFile();
  for (auto _ : state) {
    icalcomponent* root = icalparser_parse_string(text.c_str());
    benchmark::DoNotOptimize(Walk(root));
    char* written = icalcomponent_as_ical_string_r(root);
    benchmark::DoNotOptimize(written);
    std::free(written);
    icalcomponent_free(root);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["events"] = benchmark::Counter(double(EventCount()) * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LibicalParseWalkWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
