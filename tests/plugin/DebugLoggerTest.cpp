// The debug log: the line prefixes, the flags, the file it creates, and
// lines of many threads that never mix.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/TypesUnit.h"
#include "plugin/DebugLogger.h"
#include "tests/support/TempDir.h"

namespace {

using plugin::CloseDebugLog;
using plugin::OpenDebugLog;
using plugin::TDebugStruct;
using plugin::WriteDebugLog;
using quilltest::PathExists;
using quilltest::ReadFileBytes;
using quilltest::WriteFileBytes;

// Yields 0 when stat fails, so a file that was never made cannot pass a check for 0600. The mask
// drops the file type bits: a regular file's 0100600 becomes 0600.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// getline drops each newline and gives no extra empty line after the last one, so "a\n" is one
// line. A missing final newline is therefore invisible here; checks that care about it compare the
// raw bytes.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class DebugLog : public testing::Test {
 protected:
  quilltest::TempDir dir;
  TDebugStruct log;
};
// The same fixture under a suite name of its own, so that a test filter can select or leave out
// the threaded test.
class DebugLogThreaded : public DebugLog {};

TEST_F(DebugLog, LinePrefixesAndFirstLines) {
  const std::string file = dir.file("debug.log");
  ASSERT_TRUE(OpenDebugLog(file, &log, plugin::dlTimeStamp | plugin::dlThreadId));
  struct Case {
    std::string text;
    uint32_t flags;
    std::string pattern;  // the whole line
  };
  const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )";
  // Digits are matched in pairs and in upper case only, so an id with an odd number of digits or
  // with lower-case letters fails.
  const std::string thread = R"(\[([0-9A-F][0-9A-F])+\] )";
  const std::vector<Case> cases = {
      {"ADB Read (4): OKAY", 0, stamp + thread + R"(ADB Read \(4\): OKAY)"},
      {"plain", plugin::dlFirstLine, "plain"},  // the write's flags instead of the log's
      {"  first line \r\nsecond line", plugin::dlFirstLine, "first line"},
      {"stamp only", plugin::dlTimeStamp, stamp + "stamp only"},
      {"id only", plugin::dlThreadId, thread + "id only"},
  };
  std::string expected_file;
  for (const Case& c : cases) {
    // Each case starts from an empty file, so exactly one line may be found afterwards. Opening
    // creates no file, so truncate fails before the first case; that is accepted only if the file
    // really is absent.
    ASSERT_TRUE(truncate(file.c_str(), 0) == 0 || !PathExists(file));
    // Flags of 0 mean "use the log's own", which is why the first case gets both prefixes. A value
    // other than 0 replaces them completely: dlTimeStamp alone drops the thread id that the log
    // itself asks for.
    EXPECT_TRUE(WriteDebugLog(c.text, &log, 0, c.flags)) << c.text;
    const std::vector<std::string> lines = LinesOf(ReadFileBytes(file));
    ASSERT_EQ(lines.size(), 1u) << c.text;
    // regex_match has to cover the entire line, so an unwanted prefix or a blank left at either
    // end fails, as in the case where "  first line \r\nsecond line" must shrink to "first line".
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(c.pattern))) << lines[0];
  }
  // Without flag 4 a text of several lines is written whole (0x8000: a
  // write's own flags without any prefix).
  ASSERT_EQ(truncate(file.c_str(), 0), 0);
  EXPECT_TRUE(WriteDebugLog("one\ntwo", &log, 0, 0x8000));
  EXPECT_EQ(ReadFileBytes(file), "one\ntwo\n");
}

TEST_F(DebugLog, OpeningAndSwitchingOff) {
  const std::string file = dir.file("debug.log");
  // A log structure that was never opened refuses the line and makes no file.
  EXPECT_FALSE(WriteDebugLog("never opened", &log, 0, 0));
  EXPECT_FALSE(PathExists(file));

  // Without 0x80 lines are appended to what is there; with it the log
  // starts empty.
  WriteFileBytes(file, "earlier\n");
  OpenDebugLog(file, &log, 0);
  WriteDebugLog("appended", &log);
  EXPECT_EQ(ReadFileBytes(file), "earlier\nappended\n");
  OpenDebugLog(file, &log, plugin::dlStartEmpty);
  // Starting empty removes the old file at opening; the next written line makes a new one.
  EXPECT_FALSE(PathExists(file));
  WriteDebugLog("fresh", &log);
  EXPECT_EQ(ReadFileBytes(file), "fresh\n");

  // 0x200 on the log's own flags switches it off, whatever a write asks for.
  OpenDebugLog(file, &log, plugin::dlDisabled | plugin::dlTimeStamp);
  EXPECT_FALSE(WriteDebugLog("off", &log, 0, plugin::dlTimeStamp));
  EXPECT_FALSE(WriteDebugLog("off", &log, 0, 0));
  OpenDebugLog(file, &log, 0);
  // The disabling flag counts only in the log's own flags. In a write it merely replaces them, so
  // this line is written, and without a prefix.
  EXPECT_TRUE(WriteDebugLog("asked off, log on", &log, 0, plugin::dlDisabled));

  CloseDebugLog(&log);
  EXPECT_FALSE(WriteDebugLog("closed", &log));
  // The file holds just the two accepted lines, so the three refused writes since "fresh" left no
  // trace, not even an empty line.
  EXPECT_EQ(ReadFileBytes(file), "fresh\nasked off, log on\n");
}

TEST_F(DebugLog, FilesFoldersAndModes) {
  // A missing file is private; its folders are made with the first line.
  const std::string nested = dir.file("a/b/debug.log");
  OpenDebugLog(nested, &log, 0);
  EXPECT_FALSE(PathExists(dir.file("a"))) << "opening creates nothing";
  // With a umask of 0 the file gets exactly the mode the logger asks for; a usual umask could turn
  // a wider request into something that looks private. The old mask is put back before anything is
  // checked.
  const mode_t old_mask = umask(0);
  const bool written = WriteDebugLog("first", &log);
  umask(old_mask);
  EXPECT_TRUE(written);
  EXPECT_EQ(ModeOf(nested), 0600u);
  EXPECT_EQ(ReadFileBytes(nested), "first\n");

  // An existing file keeps its mode.
  const std::string shared = dir.file("shared.log");
  WriteFileBytes(shared, "");
  // chmod ignores the umask, so the starting mode is certain whatever the test process runs with.
  ASSERT_EQ(chmod(shared.c_str(), 0644), 0);
  OpenDebugLog(shared, &log, 0);
  EXPECT_TRUE(WriteDebugLog("line", &log));
  EXPECT_EQ(ModeOf(shared), 0644u);

  // Date patterns between double quotes name the file.
  OpenDebugLog(dir.file("day-\"yyyy\".log"), &log, 0);
  EXPECT_TRUE(WriteDebugLog("dated", &log));
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900, so 124 gives day-2024.log. The quotes vanish from the name along
  // with the pattern.
  EXPECT_EQ(ReadFileBytes(dir.file("day-" + std::to_string(local.tm_year + 1900) + ".log")),
            "dated\n");

  // A file that cannot be made: the line is lost quietly.
  WriteFileBytes(dir.file("file"), "");
  // A regular file stands where a folder is needed, so neither the folder nor the log can be made,
  // whatever rights the process has.
  OpenDebugLog(dir.file("file/debug.log"), &log, 0);
  EXPECT_FALSE(WriteDebugLog("lost", &log));
}

TEST_F(DebugLog, StandardOutputInsteadOfTheFile) {
  const std::string file = dir.file("debug.log");
  const std::string out = dir.file("stdout");
  OpenDebugLog(file, &log, plugin::dlStdOut | plugin::dlTimeStamp);
  // Text still buffered for the real output would otherwise be flushed into the redirected file
  // and spoil the comparison.
  fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  dup2(fd, STDOUT_FILENO);
  const bool result = WriteDebugLog("to the terminal", &log);
  // The real output returns before the first expectation, so failure messages reach the terminal.
  // It also means the logger must have pushed its line to the descriptor by now; a line left in a
  // buffer would miss the file.
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(fd);
  EXPECT_FALSE(result) << "only a line in the file counts";
  // The log asks for a time stamp, yet the line on standard output carries no prefix.
  EXPECT_EQ(ReadFileBytes(out), "to the terminal\n");
  EXPECT_FALSE(PathExists(file));
}

TEST_F(DebugLog, DefaultLogThroughTheLibraryHook) {
  const std::string file = dir.file("default.log");
  // A null log selects the default one, which is also what the calls without a log argument below
  // use.
  OpenDebugLog(file, nullptr, 0);
  core::SetWriteDebugLogHook(WriteDebugLog);
  core::DebugLogText("from the library");
  // The hook is process-wide, so it is cleared before the log closes and before other tests run.
  core::SetWriteDebugLogHook(nullptr);
  EXPECT_TRUE(WriteDebugLog("from the plug-in"));
  CloseDebugLog();
  EXPECT_FALSE(WriteDebugLog("after closing"));
  EXPECT_EQ(ReadFileBytes(file), "from the library\nfrom the plug-in\n");
}

TEST_F(DebugLogThreaded, LinesOfManyThreadsNeverMix) {
  const std::string file = dir.file("debug.log");
  OpenDebugLog(file, &log, plugin::dlTimeStamp | plugin::dlThreadId);
  constexpr int kThreads = 8;
  constexpr int kLines = 100;
  std::atomic<bool> stop{false};
  // The log is opened again and again meanwhile, as the options dialog does.
  std::thread reopen([&] {
    while (!stop.load()) OpenDebugLog(file, &log, plugin::dlTimeStamp | plugin::dlThreadId);
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      // Each writer repeats one letter 5000 times: thread 0 writes 'a', thread 7 writes 'h'. A
      // torn or joined line then shows a foreign letter or a wrong length.
      const std::string text(5000, char('a' + t));
      for (int i = 0; i < kLines; ++i) WriteDebugLog(text, &log);
    });
  for (std::thread& w : writers) w.join();
  // Set only after all writers have finished, so the reopening goes on through the whole of the
  // writing.
  stop = true;
  reopen.join();

  const std::vector<std::string> lines = LinesOf(ReadFileBytes(file));
  ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
  const std::regex prefix(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[[0-9A-F]+\] )");
  std::vector<int> per_thread(kThreads);
  for (const std::string& line : lines) {
    // If "] " is missing, npos + 2 wraps round to 1 and the one-character prefix fails the match
    // below, so the test ends before the body is read.
    const size_t body = line.find("] ") + 2;
    ASSERT_TRUE(std::regex_match(line.substr(0, body), prefix)) << line.substr(0, 80);
    const char letter = line[body];
    // This range check also guards the index into per_thread.
    ASSERT_TRUE(letter >= 'a' && letter < 'a' + kThreads) << line.substr(0, 80);
    ASSERT_EQ(line.substr(body), std::string(5000, letter)) << "a line mixed with another";
    ++per_thread[letter - 'a'];
  }
  // The total of 800 lines alone could hide a lost line of one thread behind a doubled one of
  // another; the count per thread cannot.
  EXPECT_EQ(per_thread, std::vector<int>(kThreads, kLines));
}

}  // namespace
