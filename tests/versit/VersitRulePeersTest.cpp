// The rule codec checked against an independent implementation: libical
// splits every RRULE text we write, compared field by field with the rule it
// came from, and libical's vCalendar 1.0 conversion reads the legacy rules
// as our reader does where both define them.
#include <gtest/gtest.h>

#include <string>

#include "system/DateUtils.h"
#include "versit/VersitTypes.h"

#if QUILL_TEST_ICALVCAL
#include <libical/ical.h>
// The conversion's header has no C++ linkage block of its own.
extern "C" {
#include <libical/icalvcal.h>
}
#include <libical/vcc.h>
#include <libical/vobject.h>
#endif

namespace {

using namespace versit;

#if QUILL_TEST_ICALVCAL

// The model has no single interval field, so the rule's kind decides which one to read. A daily
// rule keeps its interval in DayOfMonth: for FREQ=DAILY;INTERVAL=2 the 2 comes from there. The
// yearly kinds fall to the default branch.
int32_t IntervalOf(const TvRecurrence& Rule) {
  switch (Rule.RecurrenceType) {
    case rtDaily:
      return Rule.DayOfMonth;
    case rtWeekly:
      return Rule.WeekInterval;
    case rtMonthPosition:
    case rtMonthDaily:
      return Rule.MonthInterval;
    default:
      return Rule.YearInterval;
  }
}

TEST(VersitRulePeers, LibicalSplitsEveryRuleWeWrite) {
  const char* rules[] = {
      "FREQ=DAILY;COUNT=10",
      "FREQ=DAILY;INTERVAL=2;UNTIL=19971224T000000Z",
      "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE,FR;COUNT=10",
      "FREQ=WEEKLY;UNTIL=19971007;BYDAY=TU,TH",
      "FREQ=MONTHLY;BYDAY=-1FR",
      "FREQ=MONTHLY;BYDAY=2SU;COUNT=6",
      "FREQ=MONTHLY;BYMONTHDAY=-1",
      "FREQ=MONTHLY;INTERVAL=18;BYMONTHDAY=10;COUNT=10",
      "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
      "FREQ=MONTHLY;BYDAY=TU,WE,TH;BYSETPOS=3;COUNT=3",
      "FREQ=YEARLY;BYMONTH=6;BYMONTHDAY=15",
      "FREQ=YEARLY;INTERVAL=4;BYMONTH=3;BYDAY=-1SU;UNTIL=20301231T235959Z",
      "FREQ=YEARLY;BYMONTH=11;BYDAY=1SU",
  };
  // libical is given the text FormatRRule writes from the parsed rule, not the literal above, so
  // it is our writer's output that gets split.
  for (const char* text : rules) {
    auto rule = ParseRRule(text, false);
    // Both forms of UNTIL are written from the same rule; a rule without an end must come out
    // without one either way.
    for (const bool dateOnly : {false, true}) {
      const std::string written = FormatRRule(*rule, false, dateOnly);
      // libical keeps its error number between calls, so an error from an earlier text is cleared
      // before the next one is read.
      icalerror_clear_errno();
      const icalrecurrencetype peer = icalrecurrencetype_from_string(written.c_str());
      // Without a frequency libical has rejected the text and its other fields mean nothing, so
      // the test stops here.
      ASSERT_NE(peer.freq, ICAL_NO_RECURRENCE) << written;
      EXPECT_EQ(peer.interval, IntervalOf(*rule)) << written;
      EXPECT_EQ(peer.count, rule->Occurrences) << written;
      // The weekdays and, for a single day, its position.
      int32_t mask = 0;
      // The list ends at the marker value, or at the array's size when it is full, so both limits
      // are needed.
      for (int i = 0; i < ICAL_BY_DAY_SIZE && peer.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
        // libical counts weekdays from Sunday as 1, while the mask has Sunday in bit 0. MO,WE,FR
        // gives 2, 4 and 6, so bits 1, 3 and 5, a mask of 42.
        mask |= 1 << (int(icalrecurrencetype_day_day_of_week(peer.by_day[i])) - 1);
        if (IsSingleDay(rule->DayOfWeekMask)) {
          const int position = icalrecurrencetype_day_position(peer.by_day[i]);
          // The model stores "last" as Instance 5 where the text has -1: BYDAY=-1FR is position -1
          // for libical and 5 here.
          EXPECT_EQ(position == -1 ? 5 : position, rule->Instance) << written;
        }
      }
      EXPECT_EQ(mask, rule->DayOfWeekMask) << written;
      // An empty libical list starts with the marker; it is turned into 0, which is what the model
      // holds for a part the rule does not have.
      const auto first = [](const short* List) {
        return List[0] == ICAL_RECURRENCE_ARRAY_MAX ? 0 : List[0];
      };
      // For a daily rule DayOfMonth is the interval, so it must not be compared with BYMONTHDAY.
      if (rule->RecurrenceType != rtDaily) {
        EXPECT_EQ(first(peer.by_month_day), rule->DayOfMonth) << written;
      }
      EXPECT_EQ(first(peer.by_month), rule->MonthOfYear) << written;
      // With several weekdays the position belongs to the whole set and is written as BYSETPOS.
      // MO,TU,WE,TH,FR with BYSETPOS=-1 has Instance 5.
      if (!IsSingleDay(rule->DayOfWeekMask) && rule->Instance != 0) {
        EXPECT_EQ(first(peer.by_set_pos) == -1 ? 5 : first(peer.by_set_pos), rule->Instance)
            << written;
      }
      if (rule->Until != 0) {
        // The sign of Until is dropped before decoding, so that just the date and time it stands
        // for are compared.
        sys::TDateTimeParts until = sys::DecodeDateTime(std::abs(rule->Until));
        EXPECT_EQ(peer.until.year, until.Year) << written;
        EXPECT_EQ(peer.until.month, until.Month) << written;
        EXPECT_EQ(peer.until.day, until.Day) << written;
        EXPECT_EQ(peer.until.is_date != 0, dateOnly) << written;
        if (!dateOnly) {
          EXPECT_EQ(peer.until.hour, until.Hour) << written;
        }
      } else {
        EXPECT_TRUE(icaltime_is_null_time(peer.until)) << written;
      }
    }
  }
}

// libical reads a rule without an end as two occurrences where we read no
// limit, and keeps YD days of the year that the model cannot hold: those
// forms are left out here.
TEST(VersitRulePeers, LibicalReadsLegacyRulesAsWeDo) {
  const char* rules[] = {"D2 #5",         "W2 TU TH #5",  "W1 MO WE FR #8",
                         "MP1 1+ TU #10", "MP2 2+ SU #4", "MP1 1- FR #3",
                         "MD1 15 #10",    "MD1 1- #3",    "MD2 3- #6",
                         "YM1 6 #10",     "YM2 12 #3",    "W1 MO 19991231T000000Z"};
  for (const char* text : rules) {
    // The conversion works on a parsed calendar object and not on a bare rule, so each rule is put
    // into a small but complete event.
    const std::string calendar = std::string(
                                     "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\n"
                                     "DTSTART:19990104T100000Z\r\nDTEND:19990104T110000Z\r\n"
                                     "SUMMARY:x\r\nRRULE:") +
                                 text + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    VObject* object = Parse_MIME(calendar.c_str(), static_cast<unsigned long>(calendar.size()));
    ASSERT_NE(object, nullptr) << text;
    icalcomponent* converted = icalvcal_convert(object);
    // The converted component does not depend on the parsed object, which is released before the
    // next assertion can leave the test.
    cleanVObject(object);
    ASSERT_NE(converted, nullptr) << text;
    icalcomponent* event = icalcomponent_get_first_component(converted, ICAL_VEVENT_COMPONENT);
    // A missing event gives a null property too, so the one assertion below covers both cases.
    icalproperty* property =
        event ? icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY) : nullptr;
    ASSERT_NE(property, nullptr) << text;
    const icalrecurrencetype peer = icalproperty_get_rrule(property);
    auto rule = ParseRRule(text, true);
    EXPECT_EQ(peer.interval, IntervalOf(*rule)) << text;
    EXPECT_EQ(peer.count, rule->Occurrences) << text;
    int32_t mask = 0;
    for (int i = 0; i < ICAL_BY_DAY_SIZE && peer.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
      mask |= 1 << (int(icalrecurrencetype_day_day_of_week(peer.by_day[i])) - 1);
      // Only this kind has a weekday position to compare: MP1 1- FR must give Instance 5. The
      // weekly rules list their days without one.
      if (rule->RecurrenceType == rtMonthDaily) {
        // The position stands in the day or in BYSETPOS.
        int position = icalrecurrencetype_day_position(peer.by_day[i]);
        if (position == 0 && peer.by_set_pos[0] != ICAL_RECURRENCE_ARRAY_MAX) {
          position = peer.by_set_pos[0];
        }
        EXPECT_EQ(position == -1 ? 5 : position, rule->Instance)
            << text << " as "
            << icalrecurrencetype_as_string(const_cast<icalrecurrencetype*>(&peer));
      }
    }
    EXPECT_EQ(mask, rule->DayOfWeekMask) << text;
    const auto first = [](const short* List) {
      return List[0] == ICAL_RECURRENCE_ARRAY_MAX ? 0 : List[0];
    };
    // It is this kind, and not rtMonthDaily, that holds a day of the month: MD1 15 must give
    // DayOfMonth 15.
    if (rule->RecurrenceType == rtMonthPosition) {
      EXPECT_EQ(first(peer.by_month_day), rule->DayOfMonth) << text;
    }
    if (rule->RecurrenceType == rtYearMonthly) {
      EXPECT_EQ(first(peer.by_month), rule->MonthOfYear) << text;
    }
    // Just the last rule has an end date, so its parts are written out here as fixed numbers.
    if (rule->Until != 0) {
      EXPECT_EQ(peer.until.year, 1999) << text;
      EXPECT_EQ(peer.until.month, 12) << text;
      EXPECT_EQ(peer.until.day, 31) << text;
    }
    icalcomponent_free(converted);
  }
}

#else

// The test keeps its name in a build without libical, so that it is reported as skipped and does
// not vanish from the results.
TEST(VersitRulePeers, LibicalSplitsEveryRuleWeWrite) {
  GTEST_SKIP() << "libical is not installed (libical-dev)";
}

#endif

}  // namespace
