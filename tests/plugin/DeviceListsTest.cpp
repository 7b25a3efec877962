// Display names and bookmarks: every SetAlias case, the text forms, and
// that each change is saved once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plugin/IniText.h"
#include "plugin/SharedUnit.h"
#include "tests/plugin/SettingsFixture.h"
#include "tests/support/TempDir.h"

namespace {

using plugin::TDeviceBookmarks;
using plugin::TDeviceRename;
using quilltest::PathExists;
using quilltest::ReadFileBytes;

// Every entry as "serial=name", sorted; each entry is checked to be found
// both ways.
std::vector<std::string> Entries() {
  // Works on the shared instance, so it shows what the last change left in memory, not what was
  // saved. A mismatch between the two directions is reported as a failure of the calling test.
  TDeviceRename& names = TDeviceRename::Instance();
  std::vector<std::string> entries;
  for (const std::string& serial : names.Serials()) {
    const std::string alias = names.GetAlias(serial);
    EXPECT_EQ(names.GetSerial(alias), serial) << "the maps disagree on " << alias;
    entries.push_back(serial + "=" + alias);
  }
  // Sorting frees the expected lists from the order in which Serials happens to return the
  // entries.
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The value of a key of the saved section.
std::string Saved(const std::string& Ini, const char* Key) {
  // The default text tells an absent key from one saved with an empty value.
  return plugin::TIniText(ReadFileBytes(Ini)).ReadString("Quillfs", Key, "<missing>");
}

class DeviceLists : public quilltest::SettingsFixture {};

TEST_F(DeviceLists, SetAliasCases) {
  struct Case {
    const char* name;
    const char* renamed;    // the RenamedDevices text before
    const char* bookmarks;  // the Bookmarks text before
    // The serials handed to SetAlias as those currently listed; a new name that equals another one
    // of them is refused.
    std::vector<std::string> listed;
    const char* shown;  // Name
    const char* new_alias;
    bool result;
    std::vector<std::string> after;
  };
  // Names compare without case, and a name belongs to one device at a time. With
  // "A1=Phone,B2=Tab," renaming Tab to "phone" gives it to B2 and leaves A1 with no name at all.
  // Serials and bookmark addresses are different: as a new name they are refused, not taken over,
  // unless they are the device's own.
  const std::vector<Case> cases = {
      {"a serial gets a name",
       "",
       "",
       {},
       "192.0.2.10:5555",
       "Phone",
       true,
       {"192.0.2.10:5555=Phone"}},
      {"a serial without a name, empty name", "", "", {}, "emulator-5554", "", false, {}},
      {"a serial that has a name, empty name",
       "emulator-5554=Phone,",
       "",
       {},
       "emulator-5554",
       "",
       false,
       {"emulator-5554=Phone"}},
      {"a name is renamed",
       "emulator-5554=Phone,",
       "",
       {},
       "Phone",
       "Tablet",
       true,
       {"emulator-5554=Tablet"}},
      {"a name is removed (matched without case)",
       "emulator-5554=Phone,",
       "",
       {},
       "PHONE",
       "",
       true,
       {}},
      {"only the case changes",
       "emulator-5554=Phone,",
       "",
       {},
       "Phone",
       "PHONE",
       true,
       {"emulator-5554=PHONE"}},
      {"a name taken from another named device",
       "A1=Phone,B2=Tab,",
       "",
       {},
       "Tab",
       "phone",
       true,
       {"B2=phone"}},
      {"a name taken by a serial without a name",
       "A1=Phone,",
       "",
       {},
       "B2",
       "Phone",
       true,
       {"B2=Phone"}},
      {"a serial that has a name, renamed through its serial",
       "emulator-5554=Phone,",
       "",
       {},
       "emulator-5554",
       "Tablet",
       true,
       {"emulator-5554=Tablet"}},
      {"another named device's serial is refused",
       "emulator-5554=Phone,",
       "",
       {},
       "192.0.2.10:5555",
       "EMULATOR-5554",
       false,
       {"emulator-5554=Phone"}},
      {"a bookmark's address is refused",
       "",
       "198.51.100.7%3A5555,",
       {},
       "emulator-5554",
       "198.51.100.7:5555",
       false,
       {}},
      {"a listed device's serial is refused",
       "",
       "",
       {"R58M123", "emulator-5554"},
       "emulator-5554",
       "r58m123",
       false,
       {}},
      {"a bookmark may be named after itself and get a name",
       "",
       "198.51.100.7%3A5555,",
       {"198.51.100.7:5555"},
       "198.51.100.7:5555",
       "Living room",
       true,
       {"198.51.100.7:5555=Living room"}},
      {"a device's own serial is not another's",
       "",
       "",
       {"R58M123"},
       "R58M123",
       "r58m123",
       true,
       {"R58M123=r58m123"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A clean state and an ini path of its own for each case, so a file found later can only come
    // from this case's SetAlias.
    Reset();
    UseIni(dir.file(std::string(c.name) + ".ini"));
    // Loading from text changes memory only. Had it saved, the ini file would already exist and
    // the check for refused changes would fail.
    TDeviceRename::Instance().AliasesFromText(c.renamed);
    TDeviceBookmarks::Instance().BookmarksFromText(c.bookmarks);
    const std::string before = TDeviceRename::Instance().AliasesToText();

    // The first argument may be a name or a serial: "Phone" leads to emulator-5554, while a text
    // that is no known name stands for itself as a serial.
    EXPECT_EQ(TDeviceRename::Instance().SetAlias(c.shown, c.new_alias, c.listed), c.result);
    EXPECT_EQ(Entries(), c.after);
    if (c.result) {
      // The key must be present and equal to the text in memory, also after the last name is
      // removed; a key that was not written would read as "<missing>".
      EXPECT_EQ(Saved(Ini(), "RenamedDevices"), TDeviceRename::Instance().AliasesToText());
    } else {
      EXPECT_FALSE(PathExists(Ini())) << "nothing is saved";
      // A refused change must leave the text as it was, so a name may not be dropped before the
      // refusal is decided.
      EXPECT_EQ(TDeviceRename::Instance().AliasesToText(), before);
    }
  }
}

TEST_F(DeviceLists, NamesAreFoundBothWays) {
  TDeviceRename& names = TDeviceRename::Instance();
  ASSERT_TRUE(names.SetAlias("192.0.2.10:5555", "Phone"));
  EXPECT_EQ(names.GetSerial("Phone"), "192.0.2.10:5555");
  EXPECT_EQ(names.GetSerial("phone"), "192.0.2.10:5555") << "names without case";
  EXPECT_EQ(names.GetAlias("192.0.2.10:5555"), "Phone");
  // A lookup that finds nothing returns its argument in both directions, so callers can pass
  // either kind of text without asking first.
  EXPECT_EQ(names.GetSerial("Tablet"), "Tablet") << "no name: itself";
  EXPECT_EQ(names.GetAlias("emulator-5554"), "emulator-5554");

  ASSERT_TRUE(names.SetAlias("abc", "Lower"));
  // Serials keep their case, unlike names: "ABC" and "abc" are two devices, and only the second
  // has a name here.
  EXPECT_EQ(names.GetAlias("ABC"), "ABC") << "serials exactly";
  EXPECT_EQ(names.GetAlias("abc"), "Lower");
}

TEST_F(DeviceLists, TextForms) {
  TDeviceRename& names = TDeviceRename::Instance();
  TDeviceBookmarks& bookmarks = TDeviceBookmarks::Instance();
  ASSERT_TRUE(names.SetAlias("192.0.2.10:5555", "Phone"));
  // The colon is escaped in the stored form, and each entry ends with a comma, the last one too.
  EXPECT_EQ(names.AliasesToText(), "192.0.2.10%3A5555=Phone,");
  EXPECT_EQ(Saved(Ini(), "RenamedDevices"), "192.0.2.10%3A5555=Phone,");
  ASSERT_TRUE(bookmarks.AddBookmark("198.51.100.7:5555"));
  EXPECT_EQ(bookmarks.BookmarksToText(), "198.51.100.7%3A5555,");
  EXPECT_EQ(Saved(Ini(), "Bookmarks"), "198.51.100.7%3A5555,");

  // Reading: trimmed pieces, empty ones and pieces without serial or name
  // skipped; the same serial or name replaces the older entry.
  names.Clear();
  names.AliasesFromText(
      " 192.0.2.10%3A5555 = Phone , ,noequals,=nameonly,serialonly=,"
      "emulator-5554=My%20Tab%2C%3D,old=Phone,emulator-5554=Final");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"emulator-5554=Final", "old=Phone"}));
  bookmarks.BookmarksFromText(
      " 198.51.100.8%3A5555 ,,198.51.100.8:5555, %5B2001%3Adb8%3A%3A1%5D%3A5555");
  std::vector<std::string> addresses = bookmarks.Addresses();
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(addresses, (std::vector<std::string>{"198.51.100.8:5555", "[2001:db8::1]:5555"}))
      << "the old bookmarks are replaced";

  // Names holding the separators and non-ASCII text come back as they were.
  names.Clear();
  // Each pair puts a separator or the escape sign itself into the serial or the name. "%41" must
  // come back as those three characters and not as "A", so the percent sign has to be escaped too.
  const std::vector<std::pair<std::string, std::string>> odd = {
      {"serial,with=marks", "a, b = c %41"}, {"ser ial", "Télé \"phone\"+"}, {"x%y", "=,"}};
  for (const auto& [serial, alias] : odd) ASSERT_TRUE(names.SetAlias(serial, alias));
  const std::string text = names.AliasesToText();
  // Three entries give three closing commas; a fourth would mean that a comma inside a name was
  // left unescaped and would split the entry on reading.
  EXPECT_EQ(std::count(text.begin(), text.end(), ','), 3) << text;
  // Blanks have to be escaped because reading trims the pieces.
  EXPECT_EQ(text.find_first_of(" \""), std::string::npos) << text;
  // Emptied first, so that the entries compared below come from the text alone.
  names.Clear();
  names.AliasesFromText(text);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"ser ial=Télé \"phone\"+",
                                                 "serial,with=marks=a, b = c %41", "x%y==,"}));
}

TEST_F(DeviceLists, BookmarksAreSavedOnceAndExactly) {
  TDeviceBookmarks& bookmarks = TDeviceBookmarks::Instance();
  EXPECT_FALSE(bookmarks.IsBookmark("198.51.100.7:5555"));
  EXPECT_TRUE(bookmarks.AddBookmark("198.51.100.7:5555"));
  ASSERT_TRUE(PathExists(Ini()));
  // The file is deleted so that any further save would show itself by making it again.
  ASSERT_EQ(unlink(Ini().c_str()), 0);
  // Adding a known address still reports success, although nothing changes.
  EXPECT_TRUE(bookmarks.AddBookmark("198.51.100.7:5555"));
  EXPECT_FALSE(PathExists(Ini())) << "the second add saves nothing";
  EXPECT_EQ(bookmarks.Addresses(), core::TAnsiStringArray{"198.51.100.7:5555"});

  EXPECT_TRUE(bookmarks.IsBookmark("198.51.100.7:5555"));
  // One digit short of the stored port: a match on the beginning of an address would wrongly
  // accept it.
  EXPECT_FALSE(bookmarks.IsBookmark("198.51.100.7:555"));
  EXPECT_TRUE(bookmarks.AddBookmark("Host:5555"));
  EXPECT_FALSE(bookmarks.IsBookmark("host:5555")) << "addresses exactly";

  ASSERT_EQ(unlink(Ini().c_str()), 0);
  // The case differs from "Host:5555", so nothing is removed, the result is false and no save
  // happens.
  EXPECT_FALSE(bookmarks.RemoveBookmark("host:5555"));
  EXPECT_FALSE(PathExists(Ini()));
  EXPECT_TRUE(bookmarks.RemoveBookmark("Host:5555"));
  // The file was deleted above, so its content proves that the successful removal saved the
  // remaining bookmark.
  EXPECT_EQ(Saved(Ini(), "Bookmarks"), "198.51.100.7%3A5555,");
}

}  // namespace
