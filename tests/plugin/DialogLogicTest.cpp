// The dialogs' logic without a display: the options dialog's list
// parameters, threshold, pages and links and what a close stores; the backup
// argument text, file name, progress steps and outcomes; the power menu's
// place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "plugin/BackupDialog.h"
#include "plugin/DebugLogger.h"
#include "plugin/IniText.h"
#include "plugin/OptionsDialog.h"
#include "plugin/PowerMenu.h"
#include "system/DateUtils.h"
#include "tests/plugin/NameTorture.h"
#include "tests/plugin/PluginSandbox.h"
#include "tests/plugin/SettingsFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace quilltest {
namespace {

using plugin::DefaultLsParams;

// Splitting is purely by position: each bar ends one field, and blanks are trimmed only at a
// field's ends, so "-lp -a -e --color=never" keeps its inner ones. An index below 0 or past the
// last field gives "" rather than a failure.
TEST(OptionsDialogLogic, ListParamsFieldsAreCountedAtEveryBar) {
  struct Case {
    std::string LsParams;
    int32_t Index;
    std::string Field;
  };
  const std::vector<Case> cases = {
      {std::string(DefaultLsParams), 0, "-l"},
      {std::string(DefaultLsParams), 1, "-lp -a -e --color=never"},
      {std::string(DefaultLsParams), 3, "-la"},
      {"  -a  |  -b  ", 1, "-b"},  // blanks around a field go
      {"-a||-c", 1, ""},           // an empty field still counts
      {"-a||-c", 2, "-c"},
      {"-a", 2, ""},  // missing fields are empty
      {"-a", -1, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plugin::ListParamsField(c.LsParams, c.Index), c.Field)
        << c.LsParams << " #" << c.Index;
}

// The set is rebuilt as exactly four fields whatever its length was. For "-a" with index 3 the
// fields become "-a", "", "", "-d", joined as "-a|||-d"; for five fields the "e" is dropped. An
// index outside the four leaves the text as it was.
TEST(OptionsDialogLogic, StoringListParamsKeepsTheOtherThreeFields) {
  struct Case {
    std::string LsParams;
    int32_t Index;
    std::string Text;
    std::string Stored;
  };
  const std::vector<Case> cases = {
      {std::string(DefaultLsParams), 2, "-la -Z", "-l|-lp -a -e --color=never|-la -Z|-la"},
      {std::string(DefaultLsParams), 0, "", "|-lp -a -e --color=never|-la|-la"},
      {"-a", 3, "-d", "-a|||-d"},        // a short set gets its four fields
      {"a|b|c|d|e", 1, "x", "a|x|c|d"},  // beyond four nothing is kept
      {std::string(DefaultLsParams), 4, "-x", std::string(DefaultLsParams)},  // no such type
  };
  for (const Case& c : cases)
    EXPECT_EQ(plugin::StoreListParams(c.LsParams, c.Index, c.Text), c.Stored)
        << c.LsParams << " #" << c.Index;
}

// Accepted text is a whole non-negative number that fits 32 signed bits, with blanks around it and
// a leading plus allowed. Anything else falls back to the second argument, 7 here, so no expected
// value of a valid row may be 7 or the row would prove nothing.
TEST(OptionsDialogLogic, AThresholdThatIsNoNumberKeepsTheValueOfTheOpening) {
  struct Case {
    std::string Text;
    int32_t Expected;  // the value when the dialog opened was 7
  };
  // The last two rows pin the length limit, which counts the blanks before they are trimmed: 255
  // blanks and a digit make 256 characters and are refused, 250 and a digit make 251 and give 5.
  const std::vector<Case> cases = {
      {"12", 12},
      {" 12 ", 12},
      {"+3", 3},
      {"0", 0},
      {"2147483647", 2147483647},
      {"abc", 7},
      {"", 7},
      {"   ", 7},
      {"-5", 7},
      {"12abc", 7},
      {"1.5", 7},
      {"+", 7},
      {"2147483648", 7},
      {"99999999999999999999", 7},
      {std::string(255, ' ') + "5", 7},  // 256 characters count as no number
      {std::string(250, ' ') + "5", 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plugin::ThresholdFromText(c.Text, 7), c.Expected) << "\"" << c.Text << "\"";
}

TEST(OptionsDialogLogic, TheLogPageShowsTheNewestPartFromALineStart) {
  TempDir dir;
  const std::string log = dir.file("debug.log");
  EXPECT_EQ(plugin::FileTail(log, 100), "");  // missing
  // The lines are 11, 12 and 6 bytes long, 29 in all, so a limit of 1000 returns the file whole
  // and the smaller limits below cut it.
  WriteFileBytes(log, "first line\nsecond line\nthird\n");
  EXPECT_EQ(plugin::FileTail(log, 1000), "first line\nsecond line\nthird\n");
  // The newest 18 bytes are exactly "second line\nthird\n", yet the line at the cut is dropped:
  // once the file is longer than the limit, everything up to the first line end in the tail goes,
  // even when the cut falls on a line start.
  EXPECT_EQ(plugin::FileTail(log, 18), "third\n");  // cut inside "second line"
  EXPECT_EQ(plugin::FileTail(log, 18 - 1), "third\n");
  // The newest 3 bytes are "rd\n", and nothing follows their only line end.
  EXPECT_EQ(plugin::FileTail(log, 3), "");  // no whole line in the tail
  // A log far beyond the limit: exactly its newest whole lines.
  std::string big;
  for (int i = 0; i < 200000; ++i) big += "line " + std::to_string(i) + "\n";
  WriteFileBytes(log, big);
  const std::string tail = plugin::FileTail(log, plugin::DebugPageLimit);
  EXPECT_LE(int64_t(tail.size()), plugin::DebugPageLimit);
  // The longest line is 12 bytes with its line end, so dropping the one at the cut costs at most
  // 12 bytes; the margin of 20 allows for that and still catches a tail that lost a second line.
  EXPECT_GT(int64_t(tail.size()), plugin::DebugPageLimit - 20);
  EXPECT_EQ(tail.rfind("line 199999\n"), tail.size() - 12);
  EXPECT_EQ(tail.compare(0, 5, "line "), 0);
  EXPECT_EQ(big.compare(big.size() - tail.size(), tail.size(), tail), 0);
}

// A suite of its own, because GoogleTest does not let TEST and TEST_F share one suite name.
class OptionsDialogSettings : public SettingsFixture {};

TEST_F(OptionsDialogSettings, EveryCloseStoresTheControlsAndSavesThem) {
  const std::string plugin_dir = dir.path() + "/plugins/wfx/quillfs/";
  // mkdir makes one level at a time, so the parents come first.
  ASSERT_EQ(::mkdir((dir.path() + "/plugins").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir.path() + "/plugins/wfx").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(plugin_dir.c_str(), 0755), 0);
  // A section the options do not know, which the save must carry over unchanged.
  WriteFileBytes(Ini(), "[Other]\nKeep=1\n");
  plugin::ChangeSettings([&](plugin::TPluginSettings& s) {
    s.PluginDir = plugin_dir;
    s.SDCardThreshold = 25;
  });
  plugin::TOptionsValues values = plugin::OptionsFromSettings(*plugin::CurrentSettings());
  EXPECT_EQ(values.SDCardThreshold, "25");
  EXPECT_EQ(values.ListParams, "-l");
  // The list type and its text change together, so the text must land in field 2 of the stored set
  // while field 0, the "-l" read at the opening, stays.
  values.LSType = 2;
  values.ListParams = "-la -Z";
  values.SDCardThreshold = "abc";
  values.CustomColumns = !values.CustomColumns;
  values.UsePackages = true;
  values.DebugLog = true;
  values.ADBPath = "/opt/tools/adb";
  // The second argument is the threshold of the opening; it replaces the "abc" typed above.
  plugin::ApplyOptions(values, 25);

  const plugin::TPluginSettingsRef s = plugin::CurrentSettings();
  EXPECT_EQ(s->LsParams, "-l|-lp -a -e --color=never|-la -Z|-la");
  EXPECT_EQ(s->BusyBoxLS, 2);
  EXPECT_EQ(s->SDCardThreshold, 25);
  EXPECT_EQ(s->ADBBinary, "/opt/tools/adb");
  EXPECT_TRUE(s->UsePackages);
  const std::string ini = ReadFileBytes(Ini());
  EXPECT_NE(ini.find("[Other]\nKeep=1\n"), std::string::npos) << ini;
  const plugin::TIniText text(ini);
  EXPECT_EQ(text.ReadString("Quillfs", "LsParams", ""), "-l|-lp -a -e --color=never|-la -Z|-la");
  EXPECT_EQ(text.ReadString("Quillfs", "SDCardThreshold", ""), "25");
  EXPECT_EQ(text.ReadString("Quillfs", "BusyBoxLS", ""), "2");
  EXPECT_EQ(text.ReadString("Quillfs", "ADBPath", ""), "/opt/tools/adb");
  // Logging starts at once: the default log is open on the plug-in folder.
  plugin::WriteDebugLog("after the options");
  // Polled, so the test does not depend on the line being in the file when the logging call
  // returns.
  EXPECT_TRUE(Eventually([&] {
    return ReadFileBytes(plugin_dir + "debug.log").find("after the options") != std::string::npos;
  }));
  plugin::CloseDebugLog();

  // A number is taken as it is.
  values = plugin::OptionsFromSettings(*plugin::CurrentSettings());
  values.SDCardThreshold = "12";
  plugin::ApplyOptions(values, 25);
  EXPECT_EQ(plugin::CurrentSettings()->SDCardThreshold, 12);
}

TEST(OptionsDialogLogic, LinksStartXdgOpenWithTheTargetAsOneArgument) {
  TempDir dir;
  const std::string record = dir.file("opened");
  // The stub appends its argument count and then each argument, all ended by a NUL, which no
  // argument can contain. A target split by a shell would show up as a count other than 1.
  TPluginSandbox::WriteScript(dir.file("xdg-open"),
                              "printf '%s\\0' \"$#\" \"$@\" >> '" + record + "'\n");
  const char* path = std::getenv("PATH");
  // The stub's folder goes first so that it is found before a real xdg-open; the rest of the path
  // stays for the other programs.
  ScopedEnv env("PATH", dir.path() + ":" + (path ? path : "/usr/bin:/bin"));
  std::string expected;
  for (const TTortureName& name : TortureNames()) {
    const std::string target = "https://example.org/" + name.Name;
    // The NUL is built as a one-character string, since appending the literal "\0" would add
    // nothing.
    ASSERT_TRUE(plugin::OpenLink(target)) << name.Label;
    // The start does not wait: each record comes when the stub has run.
    expected += "1" + std::string(1, '\0') + target + std::string(1, '\0');
    // The record grows over the loop, and waiting here before the next start keeps its entries in
    // the order of the names.
    ASSERT_TRUE(Eventually([&] { return PathExists(record) && ReadFileBytes(record) == expected; }))
        << name.Label;
  }
  // No target: nothing starts, and the header has none yet.
  EXPECT_FALSE(plugin::OpenLink(""));
  for (const plugin::THeaderLink& link : plugin::HeaderLinks)
    EXPECT_FALSE(plugin::OpenLink(plugin::HeaderLinkTarget(link.Control))) << link.Control;
  // That nothing started cannot be waited for, so a stub run by mistake gets time to write before
  // the record is compared.
  SleepMs(200);
  EXPECT_EQ(ReadFileBytes(record), expected);
}

// Packages are appended only when "all" is off, which is why "ignored" is missing from the last
// text.
TEST(BackupDialogLogic, ArgumentTextsJoinThePiecesWithoutATrailingColon) {
  struct Case {
    bool Apk, Shared, System, All;
    std::vector<std::string> Packages;
    std::string Text;
  };
  const std::vector<Case> cases = {
      {false, false, true, true, {}, "-noapk:-noshared:-system:-all"},  // the defaults
      {true,
       false,
       true,
       false,
       {"com.example.a", "com.example.b"},
       "-apk:-noshared:-system:com.example.a:com.example.b"},
      {false, true, false, false, {}, "-noapk:-shared:-nosystem"},  // nothing ticked
      {true, true, true, true, {"ignored"}, "-apk:-shared:-system:-all"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plugin::BackupArguments(c.Apk, c.Shared, c.System, c.All, c.Packages), c.Text);
}

// The serial number does not enter the name, and every part is padded with zeros: 14:07:09 becomes
// 140709.
TEST(BackupDialogLogic, TheSuggestedNameIsTheTimeAlone) {
  const core::TDateTime when = sys::EncodeDate(2024, 3, 5) + sys::EncodeTime(14, 7, 9, 0);
  EXPECT_EQ(plugin::SuggestedBackupName("emulator-5554", when), "2024-03-05_140709.ab");
  EXPECT_EQ(plugin::SuggestedBackupName("", when), "2024-03-05_140709.ab");
}

TEST(BackupDialogLogic, TheProgressTextChangesOncePerStep) {
  // Bytes reported in order, and whether the text changes at each.
  const std::vector<std::pair<int64_t, bool>> reports = {
      {0, false},
      {4096, false},
      {131071, false},
      {131072, true},
      {200000, false},
      {262143, false},
      {262144, true},
      {262144 + 4096, false},
      {5 * 1048576, true},
      {int64_t(6) << 30, true},  // beyond 32 bits
      {(int64_t(6) << 30) + 1, false},
  };
  // Carried from report to report and updated by each call. The text changes when the count of
  // whole 131072-byte steps does: 262143 is still step 1, 262144 is step 2, and the jump to
  // 5242880 (step 40) is a single change.
  int64_t last_step = 0;
  for (const auto& [bytes, changes] : reports)
    EXPECT_EQ(plugin::NextProgressStep(bytes, last_step), changes) << bytes;
  EXPECT_EQ(last_step, (int64_t(6) << 30) / plugin::ProgressStepBytes);

  // Units are powers of 1024: 131072 / 1024 is 128 kB, 1000 stays in bytes, and 5767168 / 1048576
  // is 5.50 MB.
  EXPECT_EQ(plugin::ProgressText(131072), "Data transferred: 128 kB");
  EXPECT_EQ(plugin::ProgressText(1000), "Data transferred: 1000 B");
  EXPECT_EQ(plugin::ProgressText(5 * 1048576 + 524288), "Data transferred: 5.50 MB");
}

TEST(BackupDialogLogic, OnlySuccessAndFailureShowAMessage) {
  EXPECT_EQ(plugin::OutcomeMessage(plugin::boSuccess).Text, "Backup operation successful");
  EXPECT_EQ(plugin::OutcomeMessage(plugin::boSuccess).Flags, 64u);
  EXPECT_EQ(plugin::OutcomeMessage(plugin::boFailure).Text, "Backup operation failure");
  EXPECT_EQ(plugin::OutcomeMessage(plugin::boFailure).Flags, 16u);
  // The empty text is what marks an outcome without a message.
  EXPECT_EQ(plugin::OutcomeMessage(plugin::boCancelled).Text, "");
}

// The size is the widest item by six times the tallest one. The position subtracts the full size,
// not half of it, from the screen's middle, so the menu's lower right corner lies there: 512 - 70
// = 442 and 384 - 108 = 276.
TEST(PowerMenuLogic, TheMenuSitsLeftOfAndAboveTheScreensMiddle) {
  const int32_t widths[6] = {40, 70, 65, 60, 55, 62};
  const int32_t heights[6] = {17, 17, 18, 17, 17, 16};
  const plugin::TMenuPoint size = plugin::RebootMenuSize(widths, heights);
  EXPECT_EQ(size.X, 70);
  EXPECT_EQ(size.Y, 18 * 6);
  const plugin::TMenuPoint at = plugin::RebootMenuPosition(1024, 768, size.X, size.Y);
  EXPECT_EQ(at.X, 512 - 70);
  EXPECT_EQ(at.Y, 384 - 108);
  // An odd screen width is halved downwards: 1025 / 2 gives 512.
  EXPECT_EQ(plugin::RebootMenuPosition(1025, 769, 0, 0).X, 512);
}

}  // namespace
}  // namespace quilltest
