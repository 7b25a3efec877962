/*
 * Checks how elapsed times turn into log lines and how timed checkpoints turn into a report. The
 * log tests install RecordLine as the callback, so a line that is sent lands in g_lines, and
 * TakeLines hands the collected lines over and leaves the store empty for the next step. The log
 * settings outlive a single test, so the fixture switches the log off after each of its tests, and
 * the threaded test, which has no fixture, does so itself. The analyzer tests need no callback:
 * they sleep between checkpoints and parse the report text with ReportEntries.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "system/ExceptionText.h"
#include "system/PerformanceLog.h"

using namespace sys;

namespace {

// Guards g_lines, because the reporter threads of the threaded test call RecordLine at the same
// time.
std::mutex g_lines_mutex;
std::vector<std::string> g_lines;

// Copies the text into a std::string, so Line has to stay valid just for the duration of the call.
bool RecordLine(const char* Line) {
  std::lock_guard<std::mutex> lock(g_lines_mutex);
  g_lines.emplace_back(Line);
  return true;
}

std::vector<std::string> TakeLines() {
  std::lock_guard<std::mutex> lock(g_lines_mutex);
  // Reading and emptying happen under one lock, so a line recorded by another thread meanwhile is
  // kept for the next call and not lost.
  return std::exchange(g_lines, {});
}

class PerformanceLogFixture : public testing::Test {
 protected:
  void SetUp() override { TakeLines(); }
  void TearDown() override {
    SetupPerformanceLog(nullptr, 0, 0, "", 0);
    // Undoes the DisableExceptionDetails of the call stack test, also when an ASSERT there returns
    // early.
    EnableExceptionDetails();
    TakeLines();
  }
};
using PerformanceLog = PerformanceLogFixture;

TEST_F(PerformanceLog, OffWithoutACallback) {
  EXPECT_FALSE(IsPerformanceLogLevel(0));
  // Force is set, yet without a callback nothing is sent.
  LogPerformance(5000, "T", true);
  EXPECT_FALSE(SendPerformanceLine("x"));
  SetupPerformanceLog(&RecordLine, 1, 6, "P", 10);
  EXPECT_TRUE(IsPerformanceLogLevel(0));
  SetupPerformanceLog(nullptr, 1, 6, "P", 10);
  EXPECT_FALSE(IsPerformanceLogLevel(0));
  LogPerformance(5000, "T", true);
  StartPerformanceTimer();
  StopPerformanceTimer("T");
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(PerformanceLog, LevelsThresholdsAndLines) {
  SetupPerformanceLog(&RecordLine, 1, 6, "P", 10);
  EXPECT_TRUE(IsPerformanceLogLevel(6));
  EXPECT_FALSE(IsPerformanceLogLevel(7));
  EXPECT_TRUE(IsSlowerThanThreshold(1500));
  EXPECT_FALSE(IsSlowerThanThreshold(1000));

  // Unforced cases must exceed the threshold of 1 second and are expected in whole seconds. Forced
  // ones are sent below it too and are expected in milliseconds.
  struct Case {
    uint32_t ElapsedMs;
    bool Force;
    const char* Expected;  // nullptr: nothing is sent
  } cases[] = {
      {900, false, nullptr},         {1000, false, nullptr},
      {1500, false, "P: :2 s.  T"},  // halves to even
      {2500, false, "P: :2 s.  T"},  {3500, false, "P: :4 s.  T"},
      {900, true, "P: :900 ms.  T"}, {0, true, "P: :0 ms.  T"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ElapsedMs);
    LogPerformance(c.ElapsedMs, "T", c.Force);
    // Taken once per case, so a line sent by mistake is blamed on the case that caused it.
    const std::vector<std::string> lines = TakeLines();
    if (c.Expected == nullptr) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], c.Expected);
    }
  }
}

TEST_F(PerformanceLog, SlowCallsCarryTheCallStack) {
  SetupPerformanceLog(&RecordLine, 1, 6, "P", 10);
  // With 10 as the last setting, 12 seconds bring the stack text along, while the 3.5 seconds in
  // the table above do not.
  LogPerformance(12000, "T", false);
  std::vector<std::string> lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string head = "P: :12 s.  T\r\n  $";
  // The frames differ from build to build, so just the fixed head is compared. rfind with position
  // 0 tries the start of the line alone, which makes it a prefix test.
  EXPECT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].back(), '\n');

  DisableExceptionDetails();  // the stack text is empty then, the CR LF stays
  LogPerformance(12000, "T", false);
  lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "P: :12 s.  T\r\n");
}

TEST_F(PerformanceLog, SendLine) {
  SetupPerformanceLog(&RecordLine, 0, 0, "", 0);
  EXPECT_TRUE(SendPerformanceLine("one"));
  // An empty text still counts as a line and reaches the callback.
  EXPECT_TRUE(SendPerformanceLine(""));
  EXPECT_EQ(TakeLines(), (std::vector<std::string>{"one", ""}));
}

TEST_F(PerformanceLog, TimersNestPerThread) {
  // Every duration is forced out by a threshold of -1 second.
  SetupPerformanceLog(&RecordLine, -1, 0, "P", 1000);
  StopPerformanceTimer("nothing started");  // empty stack: nothing happens
  EXPECT_TRUE(TakeLines().empty());
  StartPerformanceTimer();
  StartPerformanceTimer();
  StopPerformanceTimer("inner");
  StopPerformanceTimer("outer");
  StopPerformanceTimer("extra");
  const std::vector<std::string> lines = TakeLines();
  ASSERT_EQ(lines.size(), 2u);
  // Holds as long as a timer runs for no more than half a second, which rounds to 0.
  EXPECT_EQ(lines[0], "P: :0 s.  inner");
  EXPECT_EQ(lines[1], "P: :0 s.  outer");
}

// Parses "name:NNms.;" entries.
std::vector<std::pair<std::string, uint32_t>> ReportEntries(const std::string& report) {
  std::vector<std::pair<std::string, uint32_t>> entries;
  size_t start = 0;
  for (size_t end; (end = report.find(';', start)) != std::string::npos; start = end + 1) {
    const std::string entry = report.substr(start, end - start);
    // The last colon is the separator, so a name may contain colons itself. For "B:80ms." the size
    // is 7 and the colon sits at 1, which leaves 7 - 1 - 4 = 2 digits, "80".
    const size_t colon = entry.rfind(':');
    EXPECT_EQ(entry.substr(entry.size() - 3), "ms.");
    entries.emplace_back(entry.substr(0, colon),
                         std::stoul(entry.substr(colon + 1, entry.size() - colon - 4)));
  }
  // Fails if text is left over after the last semicolon.
  EXPECT_EQ(start, report.size());
  return entries;
}

TEST(PerformanceAnalyzer, ReportsSlowestFirstAndConsumesTheTimes) {
  TPerformanceAnalyzer analyzer("A");
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  analyzer.Checkpoint("B");
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  analyzer.Checkpoint("C");  // finished at once: 0 ms, unless the tick moved on meanwhile
  analyzer.Finish();
  const std::string report = analyzer.GetReport(0);
  const auto entries = ReportEntries(report);
  ASSERT_GE(entries.size(), 2u) << report;
  EXPECT_EQ(entries[0].first, "B");
  // A sleep can last longer than asked but not shorter, so the times are checked against lower
  // bounds.
  EXPECT_GE(entries[0].second, 80u);
  EXPECT_EQ(entries[1].first, "A");
  EXPECT_GE(entries[1].second, 10u);
  if (entries.size() == 3) {
    EXPECT_EQ(entries[2].first, "C");
    EXPECT_LE(entries[2].second, 2u);
  }
  EXPECT_LE(entries.size(), 3u);
  // The first report took the times with it, so nothing is left to list.
  EXPECT_EQ(analyzer.GetReport(0), "");
}

TEST(PerformanceAnalyzer, CountLimitsTheReport) {
  TPerformanceAnalyzer analyzer;
  analyzer.Checkpoint("slow");
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  analyzer.Checkpoint("fast");
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  analyzer.Finish();
  const auto one = ReportEntries(analyzer.GetReport(1));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].first, "slow");
  // "slow" was consumed by the report before, so a limit of 10 finds one entry.
  const auto rest = ReportEntries(analyzer.GetReport(10));
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].first, "fast");
}

TEST(PerformanceAnalyzer, SecondFinishAddsTheTimeAgain) {
  TPerformanceAnalyzer analyzer("only");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  analyzer.Finish();
  // Both calls measure from the same start, so at least 20 + 20 = 40 ms add up under one name.
  analyzer.Finish();
  const auto entries = ReportEntries(analyzer.GetReport(0));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_GE(entries[0].second, 40u);
}

// Reporting threads see either the old or the new settings as a whole while
// another thread replaces them.
TEST(PerformanceLogThreaded, SettingsSwappedWhileReporting) {
  // Drops lines that earlier tests may have left, since they would fail the prefix check at the
  // end.
  TakeLines();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i)
      SetupPerformanceLog(&RecordLine, -1, 6, i % 2 ? "odd" : "even-prefix", 1000);
    stop = true;
  });
  std::vector<std::thread> reporters;
  for (int t = 0; t < 3; ++t)
    reporters.emplace_back([&] {
      // Ends after 20000 rounds or as soon as the writer is done, whichever comes first.
      for (int n = 0; n < 20000 && !stop; ++n) {
        if (IsPerformanceLogLevel(6)) LogPerformance(5, "T", true);
      }
    });
  writer.join();
  for (std::thread& r : reporters) r.join();
  SetupPerformanceLog(nullptr, 0, 0, "", 0);
  // A prefix torn between the two settings would show up here as a line that matches neither text.
  for (const std::string& line : TakeLines())
    EXPECT_TRUE(line == "odd: :5 ms.  T" || line == "even-prefix: :5 ms.  T") << line;
}

}  // namespace
