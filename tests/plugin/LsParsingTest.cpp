// The parsing of ls output without a device: the three line formats and
// busybox's, device nodes in every format, links, colours, escapes, the
// time-zone column, the year of a time without one, names that keep their
// blanks, names cut by a line feed, the "[apps]" rules, single entries, and
// the small conversions (mode strings, octal modes, colour and escape
// removal).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/LsParsing.h"
#include "system/DateUtils.h"
#include "tests/plugin/ClientLog.h"

namespace {

using plugin::TLsParseOptions;

// A time is a number of days with the time of day as its fraction, so date and time are simply
// added: 12:00 adds 0.5.
core::TDateTime At(int Year, int Month, int Day, int Hour = 0, int Minute = 0, int Second = 0) {
  return sys::EncodeDate(Year, Month, Day) + sys::EncodeTime(Hour, Minute, Second, 0);
}

// A fixed "now" for the year rule: 2024-06-15 12:00.
const core::TDateTime kNow = At(2024, 6, 15, 12, 0);

// The views point into the strings of Lines, which the caller keeps alive for the whole call.
// Options is a copy, so filling in Now does not touch the caller's.
std::vector<core::Ref<plugin::TFileItem>> Parse(const std::vector<std::string>& Lines,
                                                TLsParseOptions Options = {}) {
  // A Now of 0 means the test did not set one. Without the fixed time, the year given to lines
  // that print none would change with the day the test runs.
  if (Options.Now == 0) Options.Now = kNow;
  std::vector<std::string_view> views(Lines.begin(), Lines.end());
  return plugin::ParseListing(views, Options);
}

// The cases fill this by position, so the order of the fields must stay as it is or every table
// row has to change with it.
struct TExpected {
  std::string Name;
  int64_t Size;
  core::TDateTime Time;
  int32_t Attributes;
  int32_t Mode;
  std::string Owner;
  std::string Group;
  std::string LinkTarget;
};

void ExpectItem(const plugin::TFileItem& Item, const TExpected& E) {
  EXPECT_EQ(Item.Name, E.Name);
  EXPECT_EQ(Item.Size, E.Size);
  // Times are sums of fractions and may differ in the last bits. A tolerance of 1e-7 days is about
  // 9 milliseconds, while an error of one second (about 1.2e-5 days) still fails.
  EXPECT_NEAR(Item.Time, E.Time, 1e-7);
  EXPECT_EQ(Item.Attributes, E.Attributes);
  EXPECT_EQ(Item.Mode, E.Mode);
  EXPECT_EQ(Item.Owner, E.Owner);
  EXPECT_EQ(Item.Group, E.Group);
  EXPECT_EQ(Item.LinkTarget, E.LinkTarget);
}

// The format is not given to the parser but checked afterwards through Format(). Each case
// therefore tests both that the line is recognised and that its columns are read.
TEST(LsParsing, EachFormatReadsItsColumns) {
  struct Case {
    const char* Label;
    std::vector<std::string> Lines;  // the last line is the one checked
    TLsParseOptions Options;
    plugin::TLsFormat Format;
    TExpected Expected;
  };
  TLsParseOptions busybox;
  busybox.BusyboxMode = true;
  TLsParseOptions dev;
  dev.DevicePath = "/dev/";
  TLsParseOptions biased;
  // The bias is counted in days and is taken off the printed time: 12:30 with 1/24 is expected as
  // 11:30.
  biased.TimeBias = 1.0 / 24;  // the device prints UTC, one hour behind local time
  // Folders are expected with attribute 0x10 and size 0 even where ls prints 4096. Device nodes
  // have "major, minor" in place of a size, with a varying number of blanks between the two, and
  // also get size 0. A column that cannot be read, such as a bad date or a "?" as the size,
  // becomes 0 and does not cost the entry.
  const Case cases[] = {
      {"toybox folder",
       {"total 24", "drwxrwx--x 4 system sdcard_rw 4096 2019-03-01 12:30 Android"},
       {},
       plugin::lfB,
       {"Android", 0, At(2019, 3, 1, 12, 30), 0x10, 0771, "system", "sdcard_rw", ""}},
      {"toybox folder, time bias",
       {"drwxrwx--x 4 system sdcard_rw 4096 2019-03-01 12:30 Android"},
       biased,
       plugin::lfB,
       {"Android", 0, At(2019, 3, 1, 11, 30), 0x10, 0771, "system", "sdcard_rw", ""}},
      {"toolbox folder: no size",
       {"drwxr-xr-x root root 2019-03-01 12:30 acct"},
       {},
       plugin::lfC,
       {"acct", 0, At(2019, 3, 1, 12, 30), 0x10, 0755, "root", "root", ""}},
      {"toolbox file",
       {"-rw-r--r-- root root 1234 2019-03-01 12:30 init.rc"},
       {},
       plugin::lfC,
       {"init.rc", 1234, At(2019, 3, 1, 12, 30), 0, 0644, "root", "root", ""}},
      {"busybox with its full time",
       {"-rw-r--r--    1 root     root          1234 Fri Mar  1 12:30:45 2019 a b.txt"},
       busybox,
       plugin::lfA,
       {"a b.txt", 1234, At(2019, 3, 1, 12, 30, 45), 0, 0644, "root", "root", ""}},
      {"busybox folder with -p",
       {"drwxr-xr-x    2 root     root          4096 Fri Mar  1 12:30:45 2019 sub/"},
       busybox,
       plugin::lfA,
       {"sub", 0, At(2019, 3, 1, 12, 30, 45), 0x10, 0755, "root", "root", ""}},
      {"format A with a year",
       {"-rw-r--r-- 1 root root 10 Mar  1  2018 old.txt"},
       {},
       plugin::lfA,
       {"old.txt", 10, At(2018, 3, 1), 0, 0644, "root", "root", ""}},
      {"format A with a time: this year",
       {"-rw-r--r-- 1 root root 10 Mar  1 12:30 new.txt"},
       {},
       plugin::lfA,
       {"new.txt", 10, At(2024, 3, 1, 12, 30), 0, 0644, "root", "root", ""}},
      {"format A with a time less than a day ahead: this year",
       {"-rw-r--r-- 1 root root 10 Jun 16 11:00 soon.txt"},
       {},
       plugin::lfA,
       {"soon.txt", 10, At(2024, 6, 16, 11, 0), 0, 0644, "root", "root", ""}},
      {"format A with a time more than a day ahead: the year before",
       {"-rw-r--r-- 1 root root 10 Dec 24 18:00 gift.txt"},
       {},
       plugin::lfA,
       {"gift.txt", 10, At(2023, 12, 24, 18, 0), 0, 0644, "root", "root", ""}},
      {"format A: no month name counts as January",
       {"-rw-r--r-- 1 root root 10 Foo  2  2020 x"},
       {},
       plugin::lfA,
       {"x", 10, At(2020, 1, 2), 0, 0644, "root", "root", ""}},
      {"device node in format A",
       {"crw-rw-rw- 1 root root 1, 3 Mar 1 12:30 null"},
       dev,
       plugin::lfA,
       {"null", 0, At(2024, 3, 1, 12, 30), 0, 0666, "root", "root", ""}},
      {"device node in busybox's format",
       {"crw-rw-rw-    1 root     root        1,   3 Fri Mar  1 12:30:45 2019 null"},
       busybox,
       plugin::lfA,
       {"null", 0, At(2019, 3, 1, 12, 30, 45), 0, 0666, "root", "root", ""}},
      {"device node first in format B",
       {"crw-rw-rw- 1 root root   1,   3 2019-03-01 12:30 null"},
       dev,
       plugin::lfB,
       {"null", 0, At(2019, 3, 1, 12, 30), 0, 0666, "root", "root", ""}},
      {"device node after a folder in format B",
       {"drwxr-xr-x 2 root root 4096 2019-03-01 12:30 block",
        "crw-rw-rw- 1 root root   1,   3 2019-03-01 12:30 null"},
       dev,
       plugin::lfB,
       {"null", 0, At(2019, 3, 1, 12, 30), 0, 0666, "root", "root", ""}},
      {"device node outside /dev/",
       {"brw------- 1 root root 7,   0 2019-03-01 12:30 loop0"},
       {},
       plugin::lfB,
       {"loop0", 0, At(2019, 3, 1, 12, 30), 0, 0600, "root", "root", ""}},
      {"device node in format C",
       {"crw-rw-rw- root     root       1,   3 2019-03-01 12:30 null"},
       dev,
       plugin::lfC,
       {"null", 0, At(2019, 3, 1, 12, 30), 0, 0666, "root", "root", ""}},
      {"time-zone column",
       {"-rw-rw---- 1 root sdcard_rw 31 2019-03-01 12:30 +0100 notes and ideas.txt"},
       {},
       plugin::lfB,
       {"notes and ideas.txt", 31, At(2019, 3, 1, 12, 30), 0, 0660, "root", "sdcard_rw", ""}},
      {"toybox's full time: seconds ignored",
       {"-rw-r--r-- 1 root root 5 2019-03-01 12:30:45.123456789 +0000 f"},
       {},
       plugin::lfB,
       {"f", 5, At(2019, 3, 1, 12, 30), 0, 0644, "root", "root", ""}},
      {"set-id and sticky bits",
       {"-rwsr-sr-t 1 root root 5 2019-03-01 12:30 su"},
       {},
       plugin::lfB,
       {"su", 5, At(2019, 3, 1, 12, 30), 0, 07755, "root", "root", ""}},
      {"an invalid date keeps the rest",
       {"-rw-r--r-- 1 root root 5 2019-13-00 12:30 bad"},
       {},
       plugin::lfB,
       {"bad", 5, 0, 0, 0644, "root", "root", ""}},
      {"a size that is no number",
       {"-rw-r--r-- 1 root root ? 2019-03-01 12:30 q"},
       {},
       plugin::lfB,
       {"q", 0, At(2019, 3, 1, 12, 30), 0, 0644, "root", "root", ""}},
      {"a size beyond 32 bits",
       {"-rw-r--r-- 1 root root 5368709120 2019-03-01 12:30 big.img"},
       {},
       plugin::lfB,
       {"big.img", 5368709120, At(2019, 3, 1, 12, 30), 0, 0644, "root", "root", ""}},
      {"a name keeps its blanks at both ends",
       {"-rw-r--r-- 1 root root 5 2019-03-01 12:30   padded name  "},
       {},
       plugin::lfB,
       {"  padded name  ", 5, At(2019, 3, 1, 12, 30), 0, 0644, "root", "root", ""}},
      {"a CR before the line feed is not part of the name",
       {"-rw-r--r-- root root 5 2019-03-01 12:30 dos.txt\r"},
       {},
       plugin::lfC,
       {"dos.txt", 5, At(2019, 3, 1, 12, 30), 0, 0644, "root", "root", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    TLsParseOptions options = c.Options;
    // With now at 2024-06-15 12:00, "Jun 16 11:00" is 23 hours ahead and stays in 2024, while "Dec
    // 24 18:00" is more than a day ahead and falls back to 2023.
    options.Now = kNow;
    std::vector<core::Ref<plugin::TFileItem>> items;
    // The callback captures nothing; the parser hands the address of items back to it as Context.
    // The vector is declared before the parser so that it outlives it.
    plugin::TLsParser parser(
        options,
        [](void* Context, plugin::TFileItem* Item) {
          // The item comes as a bare pointer and goes straight into a Ref, so that the vector owns
          // it until the case ends.
          static_cast<std::vector<core::Ref<plugin::TFileItem>>*>(Context)->push_back(
              core::Ref<plugin::TFileItem>::Adopt(Item));
        },
        &items);
    for (const std::string& line : c.Lines) parser.Line(line);
    // Whether an entry counts can depend on the line after it, as with "first" and "second" in a
    // later test. After the last line only Finish tells the parser that nothing follows, so the
    // checks must come after it.
    parser.Finish();
    EXPECT_EQ(parser.Format(), c.Format);
    // The "total 24" line gives no item, so that case has two lines and one item. The folder in
    // front of a device node does give one. Stopping here on a wrong count also keeps back() from
    // being called on an empty vector.
    ASSERT_EQ(items.size(), c.Lines.size() - (c.Lines.front() == "total 24" ? 1 : 0));
    ExpectItem(*items.back(), c.Expected);
  }
}

// The same link is given in the three formats: C without link count and size, B with both, and A
// with a month name. Which format it is decides how the link is classed.
TEST(LsParsing, LinksAreSplitAtTheirArrow) {
  TLsParseOptions root;
  root.DevicePath = "/";
  const char* toolbox = "lrwxrwxrwx root root 2019-03-01 12:30 sdcard -> /storage/self/primary";
  const char* toybox = "lrwxrwxrwx 1 root root 21 2019-03-01 12:30 sdcard -> /storage/self/primary";
  const char* busybox = "lrwxrwxrwx 1 root root 21 Mar  1 12:30 sdcard -> /storage/self/primary";
  // In a device root a link of formats B and C counts as a folder...
  for (const char* line : {toolbox, toybox}) {
    SCOPED_TRACE(line);
    const auto items = Parse({line}, root);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->Name, "sdcard");
    EXPECT_EQ(items[0]->LinkTarget, "-> /storage/self/primary");
    // 0x414 is the 0x404 of a plain link plus the folder bit 0x10.
    EXPECT_EQ(items[0]->Attributes, 0x414);
    // As for other folders the size is 0, although the toybox line prints 21 and the toolbox line
    // has no size at all.
    EXPECT_EQ(items[0]->Size, 0);
    EXPECT_EQ(items[0]->Mode, 0777);
  }
  // ...in format A and in other folders it does not.
  EXPECT_EQ(Parse({busybox}, root).at(0)->Attributes, 0x404);
  TLsParseOptions sub;
  sub.DevicePath = "/sdcard/";
  const auto items = Parse({toybox}, sub);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->Attributes, 0x404);
  // Here the link is no folder and keeps its printed size, which is the length of its target:
  // "/storage/self/primary" has 21 bytes.
  EXPECT_EQ(items[0]->Size, 21);
  // A link line without an arrow names nothing.
  EXPECT_TRUE(Parse({"lrwxrwxrwx 1 root root 21 2019-03-01 12:30 broken"}).empty());
}

TEST(LsParsing, ColoursAndEscapesLeaveTheBareName) {
  TLsParseOptions escaped;
  // List mode 3 is the one in which names arrive with backslash escapes that have to be undone.
  escaped.ListMode = 3;
  escaped.DevicePath = "/";
  struct Case {
    const char* Line;
    TLsParseOptions Options;
    const char* Name;
    const char* LinkTarget;
  };
  const Case cases[] = {
      {"drwxrwx--x 4 system sdcard_rw 4096 2019-03-01 12:30 \x1b[1;34mAndroid\x1b[0m",
       {},
       "Android",
       ""},
      {"lrwxrwxrwx root root 2019-03-01 12:30 \x1b[1;36msdcard\x1b[0m -> \x1b[1;34m/sdcard\x1b[0m",
       {},
       "sdcard",
       "-> /sdcard"},
      {"-rw-r--r-- 1 root root 5 2019-03-01 12:30 \\ \\ padded\\ name\\ \\ ", escaped,
       "  padded name  ", ""},
      {"-rw-r--r-- 1 root root 5 2019-03-01 12:30 back\\\\slash\\\\", escaped, "back\\slash\\", ""},
      {"-rw-r--r-- 1 root root 5 2019-03-01 12:30 first\\nsecond\\ttab\\033", escaped,
       "first\nsecond\ttab\x1b", ""},
      {"lrwxrwxrwx 1 root root 5 2019-03-01 12:30 a\\ ->b -> target", escaped, "a ->b",
       "-> target"},
      // Without mode 3 a backslash is part of the name.
      {"-rw-r--r-- 1 root root 5 2019-03-01 12:30 back\\slash", {}, "back\\slash", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    const auto items = Parse({c.Line}, c.Options);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->Name, c.Name);
    EXPECT_EQ(items[0]->LinkTarget, c.LinkTarget);
  }
}

// Of the eight lines only "a" and "b" may remain. Both are followed by a line that gives no item
// but still has the columns of an entry, and this does not count against them. "first" is followed
// by "second", which has no such columns, so it is taken for the front part of a cut name and
// dropped, since that file could not be addressed by it.
TEST(LsParsing, LinesThatNameNothingAreLeftOut) {
  // The capture has to exist before the parsing, because the message checked at the end is logged
  // while the lines are read.
  quilltest::TClientLogCapture log;
  const auto items = Parse({
      "ls: /sdcard/x: Permission denied",  // before the first entry: decides nothing
      "total 8", "-rw-r--r-- 1 root root 5 2019-03-01 12:30 a",
      "-rw-r--r-- 1 root root 5 2019-03-01 12:30 ",       // an empty name column
      "-rw-r--r-- 1 root root 5 2019-03-01 12:30 first",  // "first\nsecond"
      "second", "-rw-r--r-- 1 root root 5 2019-03-01 12:30 b",
      "lrwxrwxrwx 1 root root 5",  // too few columns for a name
  });
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->Name, "a");
  EXPECT_EQ(items[0]->Size, 5) << "read as toybox's format, not decided by the error line";
  EXPECT_EQ(items[1]->Name, "b");
  const auto lines = log.Lines();
  // The dropped entry must be named in the log, as it would otherwise vanish from the listing
  // without a trace.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "ls: \"first\" is followed by a line that is no entry (a name with a line "
                      "feed): left out"),
            lines.end());
}

TEST(LsParsing, TheAppsListingKeepsOnlyPackages) {
  TLsParseOptions apps;
  // Three settings work together here: the mode, the mask for package names and the folder being
  // listed.
  apps.AppsMode = true;
  apps.NameMask = "*.apk";
  apps.DevicePath = "/data/app/";
  // "." stays although the mask does not match it. ".apk" goes even though "*" could stand for
  // nothing, and "UPPER.APK" goes because the mask is compared with regard to case.
  const auto items = Parse(
      {
          "drwxrwx--x 2 system system 4096 2019-03-01 12:30 .",
          "-rw-r--r-- 1 system system 2048 2019-03-01 12:30 com.example.notes-1.apk",
          "-rw-r--r-- 1 system system 0 2019-03-01 12:30 empty.apk",
          "-rw-r--r-- 1 system system 9 2019-03-01 12:30 .apk",
          "-rw-r--r-- 1 system system 9 2019-03-01 12:30 readme.txt",
          "-rw-r--r-- 1 system system 9 2019-03-01 12:30 UPPER.APK",
      },
      apps);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]->Name, ".");
  EXPECT_EQ(items[1]->Name, "com.example.notes-1.apk");
  // Only the size of 0 takes the time away from empty.apk below; a package with content keeps the
  // printed one.
  EXPECT_NE(items[1]->Time, 0);
  EXPECT_EQ(items[2]->Name, "empty.apk");
  EXPECT_EQ(items[2]->Time, 0) << "an empty package has no time";
}

TEST(LsParsing, ASingleEntryIsKeptUnderItsOwnName) {
  TLsParseOptions single;
  // For a single entry DevicePath is the full path of the entry itself, with no slash at its end,
  // and ls prints that same path in the name column. The item keeps only the part behind the last
  // slash.
  single.SingleEntry = true;
  single.DevicePath = "/sdcard/a b.txt";
  auto items = Parse({"-rw-rw---- 1 root sdcard_rw 5 2019-03-01 12:30 /sdcard/a b.txt"}, single);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->Name, "a b.txt");
  // A folder named without "-d" lists its content, which is not the entry.
  single.DevicePath = "/sdcard/Download";
  // The printed name "readme.txt" is not the path that was asked for, so nothing is returned
  // rather than a wrong file.
  EXPECT_TRUE(Parse({"-rw-rw---- 1 root sdcard_rw 5 2019-03-01 12:30 readme.txt"}, single).empty());
}

// IsListLine only looks at the shape of a line; it does not check that the columns make sense.
TEST(LsParsing, ListLines) {
  struct Case {
    const char* Line;
    bool Expected;
  };
  // The first column needs a type letter and nine permission characters, with at most one more
  // behind them, such as "." or "+". Columns are counted from 0, so "drwxr-xr-x 2 a b" ends at
  // column 3 and fails, while "prw-r--r-- 1 a b c" passes with any text in column 4. A blank at
  // the start already rules a line out.
  const Case cases[] = {
      {"-rw-r--r-- 1 root root 5 2019-03-01 12:30 a", true},
      {"lrwxrwxrwx root root 2019-03-01 12:30 sdcard -> /sdcard", true},
      {"prw-r--r-- 1 a b c", true},
      {"-rw-r--r--. 1 a b 5 2019-03-01 12:30 selinux", true},
      {"lrwxrwxrwx+ 1 a b 5 2019-03-01 12:30 acl -> x", true},
      {"ls: /sdcard/x: Permission denied", false},
      {"drw 1 a b c", false},
      {"-rw-r--r--xx 1 a b c", false},
      {"srwxrwxrwx 1 a b 0", true},
      {"brw------- 1 a b 7,", true},
      {"crw-rw-rw- 1 a b 1,", true},
      {"drwxr-xr-x 2 a b", false},  // no column 4
      {"total 24", false},
      {"ls: x: No such file or directory", false},
      {"", false},
      {" -rw-r--r-- 1 root root 5", false},
  };
  for (const Case& c : cases) EXPECT_EQ(plugin::IsListLine(c.Line), c.Expected) << c.Line;

  // Lines holding nothing but blanks, tabs or a CR are dropped. The blank behind "b" stays because
  // it may belong to a file name, and the last line counts without a line feed.
  const auto lines = plugin::ListingLines("a\r\n\r\n  \nb \n\t\nc");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_EQ(lines[1], "b ");
  EXPECT_EQ(lines[2], "c");
}

TEST(LsParsing, Conversions) {
  struct ModeCase {
    const char* Text;
    int32_t Mode;
    const char* Octal;
  };
  // The decimal values are the octal ones in the next column: 2541 is 04755, 1023 is 01777 and 420
  // is 0644. A capital S or T sets the special bit without the execute bit, so "-rwSr-Sr-T" is
  // 07644. A string that is too short, like "drwx", gives 0.
  const ModeCase modes[] = {
      {"-rwsr-xr-x", 2541, "4755"},  {"drwxrwxrwt", 1023, "1777"}, {"-rw-r--r--", 420, "-644"},
      {"-rwSr-Sr-T", 07644, "7644"}, {"----------", 0, "-000"},    {"drwx", 0, "-000"},
      {"-rw-r--r--+", 420, "-644"},
  };
  for (const ModeCase& c : modes) {
    EXPECT_EQ(plugin::ParseModeString(c.Text), c.Mode) << c.Text;
    // The second argument stands in for the leading digit when no special bit is set: 0644 becomes
    // "-644" but 04755 stays "4755". The other three digits are always written, so 0 is "-000".
    EXPECT_EQ(plugin::ModeToOctal(plugin::ParseModeString(c.Text), "-"), c.Octal) << c.Text;
  }
  EXPECT_EQ(plugin::ModeToOctal(0644, ""), "644");

  EXPECT_EQ(plugin::StripColors("\x1b[1;34mAndroid\x1b[0m"), "Android");
  // Only the CR at the end is cut; blanks are part of a name and stay.
  EXPECT_EQ(plugin::StripColors("  blanks stay  \r"), "  blanks stay  ");
  // A colour sequence without its closing "m" is not recognised as one and is left as it is.
  EXPECT_EQ(plugin::StripColors("half \x1b[1;34"), "half \x1b[1;34");

  // An escaped blank and an escaped backslash lose one backslash each. The last backslash has
  // nothing behind it to escape and stays.
  EXPECT_EQ(plugin::RemoveEscapes("a\\ b\\\\c\\"), "a b\\c\\");
  // The letters with a meaning become their control characters; an unknown one such as "\q" only
  // loses its backslash.
  EXPECT_EQ(plugin::RemoveEscapes("\\a\\b\\e\\f\\n\\r\\t\\v\\q"), "\a\b\x1b\f\n\r\t\vq");
  // Octal escapes need three octal digits: "\177" is 127, or 0x7f, while "\38" breaks off at the 8
  // and only loses its backslash. The expected "38" is added separately because the compiler would
  // read the digits as part of the \x7f escape.
  EXPECT_EQ(plugin::RemoveEscapes("\\001\\177\\38"), std::string("\x01\x7f") + "38");

  std::string name = "dir/";
  int32_t attributes = 0;
  // Both arguments are changed in place: the slash is cut from the name and the folder bit is set.
  plugin::CheckDirectorySlash(name, attributes);
  EXPECT_EQ(name, "dir");
  EXPECT_EQ(attributes, 0x10);
  name = "file";
  // Reset by hand, because the 0x10 of the first call would otherwise still be there and the check
  // for 0 below would fail.
  attributes = 0;
  plugin::CheckDirectorySlash(name, attributes);
  EXPECT_EQ(name, "file");
  EXPECT_EQ(attributes, 0);
}

}  // namespace
