// The occurrence engines against libical's recurrence iterator: the N-th
// occurrence (N = 100,000 daily, 20,000 weekly, 3,000 monthly, 200 yearly,
// all before 2500) and the first occurrence after a day 50 years past the
// start. Each iteration builds the pattern and its engine, as libical's
// side builds and steps an iterator to the same occurrence; both answers are
// compared once before timing. The brief run uses a tenth of each N.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "bench/BenchSize.h"
#include "system/DateUtils.h"
#include "versit/VersitRecurrenceUnit.h"

#ifdef QUILL_BENCH_ICAL
#include <libical/ical.h>
#endif

namespace {

using namespace versit;

struct TRuleCase {
  const char* rule;  // the same recurrence in RRULE form
  TRecurrenceType kind;
  int32_t year, month, day;  // the start, an occurrence of the rule
  TWeekDays days;
  int32_t day_of_month, month_of_year, instance;
  int32_t n;  // the occurrence index of the N-th benchmark
};

// Monday, Wednesday and Friday; the second Tuesday; the fourth Thursday of
// November.
const TRuleCase kCases[] = {
    {"FREQ=DAILY", rtDaily, 2024, 1, 1, 0, 0, 0, 0, 100000},
    {"FREQ=WEEKLY;BYDAY=MO,WE,FR;WKST=SU", rtWeekly, 2024, 1, 1, 0x2A, 0, 0, 0, 20000},
    {"FREQ=MONTHLY;BYDAY=2TU", rtMonthDaily, 2024, 1, 9, 0x04, 0, 0, 2, 3000},
    {"FREQ=YEARLY;BYMONTH=11;BYDAY=4TH", rtYearDaily, 2024, 11, 28, 0x10, 0, 11, 4, 200},
};

int32_t StartOf(const TRuleCase& C) {
  return int32_t(sys::EncodeDate(C.year, C.month, C.day));
}
int32_t IndexOf(const TRuleCase& C) {
  return quillbench::Sized(C.n, C.n / 10);
}
// 50 years after the start.
int32_t FarDay(const TRuleCase& C) {
  return int32_t(sys::EncodeDate(C.year + 50, C.month, std::min(C.day, 28)));
}

int32_t EngineAnswer(const TRuleCase& C, bool After) {
  auto pattern =
      core::MakeRef<TRecurrencePattern>(C.kind, StartOf(C), 0, 0.375, 0, 1.0 / 24, 1, true, C.days,
                                        C.day_of_month, C.month_of_year, C.instance, daySun);
  auto engine = CreateRecurrenceEngine(pattern.get());
  return After ? engine->GetNextOccurrenceDate(FarDay(C))
               : engine->GetNthOccurrenceDate(IndexOf(C));
}

void BM_EngineOccurrence(benchmark::State& state) {
  const TRuleCase& c = kCases[state.range(0)];
  const bool after = state.range(1) != 0;
  state.SetLabel(c.rule);
  for (auto _ : state) benchmark::DoNotOptimize(EngineAnswer(c, after));
}
// Arguments: the rule, then 0 for the N-th occurrence or 1 for the first
// after the far day.
BENCHMARK(BM_EngineOccurrence)->ArgsProduct({{0, 1, 2, 3}, {0, 1}});

#ifdef QUILL_BENCH_ICAL

int32_t LibicalAnswer(const TRuleCase& C, const icalrecurrencetype& Rule, bool After) {
  char text[24];
  std::snprintf(text, sizeof text, "%04d%02d%02dT090000", C.year, C.month, C.day);
  icalrecur_iterator* it = icalrecur_iterator_new(Rule, icaltime_from_string(text));
  const int32_t far = FarDay(C);
  const int32_t n = IndexOf(C);
  int32_t answer = 0;
  for (int32_t i = 0;; ++i) {
    const icaltimetype t = icalrecur_iterator_next(it);
    if (icaltime_is_null_time(t)) break;
    const int32_t day = int32_t(sys::EncodeDate(t.year, t.month, t.day));
    // The occurrence of an hour ends on its own day.
    if (After ? day >= far : i == n) {
      answer = day;
      break;
    }
  }
  icalrecur_iterator_free(it);
  return answer;
}

void BM_LibicalOccurrence(benchmark::State& state) {
  const TRuleCase& c = kCases[state.range(0)];
  const bool after = state.range(1) != 0;
  state.SetLabel(c.rule);
  const icalrecurrencetype rule = icalrecurrencetype_from_string(c.rule);
  const int32_t expected = EngineAnswer(c, after);
  if (LibicalAnswer(c, rule, after) != expected) {
    state.SkipWithError("libical and the engine differ");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(LibicalAnswer(c, rule, after));
}
BENCHMARK(BM_LibicalOccurrence)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMicrosecond);

#endif

}  // namespace

BENCHMARK_MAIN();
