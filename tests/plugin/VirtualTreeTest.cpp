// The parts of the virtual tree that need no device: host paths (over the
// name torture table), virtual folders, find records byte by byte, the
// time conversion, the listing cache's keep-alive rule, the memo of the last
// listing and the list modes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "core/StringEncodings.h"
#include "plugin/LsParsing.h"
#include "plugin/SharedUnit.h"
#include "plugin/VirtualTree.h"
#include "system/DateUtils.h"
#include "tests/plugin/ClientLog.h"
#include "tests/plugin/NameTorture.h"
#include "tests/plugin/SettingsFixture.h"
#include "tests/support/Wait.h"

namespace {

using plugin::DeviceOfPath;
using plugin::IsVirtualFolder;
using plugin::RemotePathOf;
using plugin::TFileItem;
using plugin::TFindData;
using plugin::WIN32_FIND_DATAW;

// A TDateTime counts days, with the time of day as the fraction, so date and time can be added.
core::TDateTime At(int Year, int Month, int Day, int Hour, int Minute, int Second, int Ms) {
  return sys::EncodeDate(Year, Month, Day) + sys::EncodeTime(Hour, Minute, Second, Ms);
}

uint64_t Ticks(const plugin::FILETIME& Time) {
  // The high half is widened before the shift, because shifting a 32-bit value by 32 bits is
  // undefined.
  return (uint64_t(Time.dwHighDateTime) << 32) | Time.dwLowDateTime;
}

// Sets TZ for the test's lifetime.
class TZone {
 public:
  explicit TZone(const char* Zone) {
    const char* old = std::getenv("TZ");
    // Tells an unset TZ from one set to an empty text, which the C library treats differently. The
    // destructor restores whichever it was.
    had_ = old != nullptr;
    // The text is copied because the setenv below may invalidate the pointer from getenv.
    if (had_) old_ = old;
    ::setenv("TZ", Zone, 1);
    ::tzset();
  }
  ~TZone() {
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

class VirtualTreeTest : public quilltest::SettingsFixture {};

TEST_F(VirtualTreeTest, HostPathsKeepEveryByteOfTheirNames) {
  plugin::TDeviceRename::Instance().SetAlias("emulator-5554", "My Phone");
  struct Case {
    std::string Path;
    std::string Device;  // mapped
    std::string Remote;
  };
  // The first part of a path is the device and the rest, with its slash, the remote path. A
  // missing rest becomes "/", and a closing slash is kept. An alias is found without regard to
  // case, so "my phone" leads to the same serial.
  std::vector<Case> cases = {
      {"/", "", "/"},
      {"/emulator-5554", "emulator-5554", "/"},
      {"/emulator-5554/", "emulator-5554", "/"},
      {"/My Phone/sdcard/DCIM", "emulator-5554", "/sdcard/DCIM"},
      {"/my phone/sdcard/", "emulator-5554", "/sdcard/"},
      {"/127.0.0.1:7001/[apps]/x.apk", "127.0.0.1:7001", "/[apps]/x.apk"},
  };
  // Each name is tried as device and file name together, and again below a plain device, so that
  // no unusual byte moves the point where the path is split.
  for (const quilltest::TTortureName& torture : quilltest::TortureNames()) {
    cases.push_back(
        {"/" + torture.Name + "/sdcard/" + torture.Name, torture.Name, "/sdcard/" + torture.Name});
    cases.push_back({"/dev/" + torture.Name, "dev", "/" + torture.Name});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    EXPECT_EQ(DeviceOfPath(c.Path), c.Device);
    EXPECT_EQ(RemotePathOf(c.Path), c.Remote);
  }
  // With true the device part comes back as the path spells it, without the step from alias to
  // serial.
  EXPECT_EQ(DeviceOfPath("/My Phone/x", true), "My Phone");
}

TEST(VirtualTree, PathsWithAReplacementCharacterAreNotActedOn) {
  quilltest::TClientLogCapture log;
  // The literal is split before the "e", which would otherwise be read as a further digit of the
  // hex escape.
  EXPECT_TRUE(
      plugin::IsAddressablePath("/dev1/sdcard/Gr\xC3\xBC\xC3\x9F"
                                "e.txt",
                                "Delete"));
  // EF BF BD is the replacement character in UTF-8. It stands where bytes could not be decoded, so
  // the path no longer tells the real name on the device.
  EXPECT_FALSE(plugin::IsAddressablePath("/dev1/sdcard/bad\xEF\xBF\xBD.bin", "Delete"));
  EXPECT_EQ(log.Lines(), std::vector<std::string>{
                             "Delete: \"/dev1/sdcard/bad\xEF\xBF\xBD.bin\" holds a name that is "
                             "not UTF-8 on the device; refused"});
}

TEST(VirtualTree, VirtualFolders) {
  struct Case {
    const char* RemotePath;
    const char* Name;
    bool Inside;
    bool Expected;
  };
  // Without Inside the path must be the folder itself, closing slash included. With Inside the
  // slash may be missing and one level below counts too, but not two. An empty name also accepts a
  // bracketed folder such as "[shell]", and case matters in a given name.
  const Case cases[] = {
      {"/[apps]/", "[apps]", false, true},
      {"/[apps]", "[apps]", false, false},
      {"/[apps]", "[apps]", true, true},
      {"/[apps]/", "[apps]", true, true},
      {"/[apps]/x.apk", "[apps]", true, true},
      {"/[apps]/a/x.apk", "[apps]", true, false},
      {"/[apps]/x.apk", "[apps]", false, false},
      {"/[Apps]/", "[apps]", false, false},
      {"/[shell]/", "", false, true},
      {"/[", "", false, false},
      {"/sdcard/", "", false, false},
      {"/[shell]/", "[apps]", false, false},
      {"/[logcat]/", "[logcat]", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.RemotePath) + " " + c.Name + (c.Inside ? " inside" : ""));
    EXPECT_EQ(IsVirtualFolder(c.RemotePath, c.Name, c.Inside), c.Expected);
  }
}

TEST(VirtualTree, DateTimesBecomeWholeSecondsSince1601) {
  struct Case {
    core::TDateTime Time;
    uint64_t Ticks;
  };
  // Day -109205 is the zero point, so 36526 lies 145731 days after it. Times 86400 seconds and
  // 10000000 ticks a second, that gives 125911584000000000. Times before the zero point and NaN
  // have no count and become 0.
  const Case cases[] = {
      {36526, 125911584000000000ULL},  // 2000-01-01 00:00:00
      {36526.5, 125911584000000000ULL + 43200ULL * 10000000ULL},
      // 2019-03-01 12:30:45 lies on a whole second; 0.4 s more is cut.
      {At(2019, 3, 1, 12, 30, 45, 0), 131959170450000000ULL},
      {At(2019, 3, 1, 12, 30, 45, 400), 131959170450000000ULL},
      {-109205, 0},  // 1601-01-01
      {-109206, 0},  // before 1601
      {std::nan(""), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Time);
    EXPECT_EQ(Ticks(plugin::DateTimeToWfxTime(c.Time)), c.Ticks);
  }
}

TEST(VirtualTree, FindRecordsAreWrittenWhole) {
  // Item times are local and the record's are UTC, so the zone is fixed: noon becomes 10:00 on 1
  // July and 11:00 on 1 January.
  const TZone zone("Europe/Berlin");
  std::unique_ptr<TFindData> find(core::New<TFindData>());
  auto* folder = core::New<TFileItem>("DCIM", plugin::faItemFolder);
  folder->Mode = 0771;
  // Local times of summer and winter: each shifted by its own date's bias.
  folder->Time = At(2024, 7, 1, 12, 0, 0, 0);
  auto* file = core::New<TFileItem>("big.bin", 0);
  file->Size = 4294967297;  // 4 GiB + 1
  file->Mode = 0644;
  file->Time = At(2024, 1, 1, 12, 0, 0, 0);
  find->AddItem(folder);
  find->AddItem(file);
  // A name of 4096 UTF-16 units, and one whose 4095th unit starts a pair.
  find->AddItem(core::New<TFileItem>(std::string(4096, 'x'), 0));
  find->AddItem(core::New<TFileItem>(std::string(4094, 'y') + "\xF0\x9F\x93\xB1z", 0));

  WIN32_FIND_DATAW record;
  // The pattern matches none of the expected values, so a field that is not written shows up.
  std::memset(&record, 0xAB, sizeof(record));
  ASSERT_TRUE(plugin::FillFindRecord(*find, record));
  EXPECT_EQ(record.dwFileAttributes, 0x80000010u);
  // The item was given plain permission bits. The file type in the record comes from its folder
  // attribute.
  EXPECT_EQ(record.dwReserved0, unsigned(S_IFDIR | 0771));
  EXPECT_EQ(record.dwReserved1, 0u);
  EXPECT_EQ(record.nFileSizeHigh, 0u);
  EXPECT_EQ(record.nFileSizeLow, 0u);
  EXPECT_EQ(Ticks(record.ftCreationTime), 0u);
  EXPECT_EQ(Ticks(record.ftLastAccessTime), 0u);
  EXPECT_EQ(Ticks(record.ftLastWriteTime),
            Ticks(plugin::DateTimeToWfxTime(At(2024, 7, 1, 10, 0, 0, 0))));
  EXPECT_EQ(std::u16string(record.cFileName), u"DCIM");
  // Every byte after the name is written (zero).
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  // The name starts at byte 44, after the attributes, three times, two size halves and two
  // reserved fields. "DCIM" takes 8 bytes, so the check begins with the closing zero at byte 52.
  for (size_t i = 44 + 2 * 4; i < sizeof(record); ++i) ASSERT_EQ(bytes[i], 0) << i;

  // Each successful call moves on to the next item, so the records come in the order of AddItem
  // and the fifth call finds nothing.
  ASSERT_TRUE(plugin::FillFindRecord(*find, record));
  EXPECT_EQ(record.dwFileAttributes, 0x80000000u);
  EXPECT_EQ(record.dwReserved0, unsigned(S_IFREG | 0644));
  // 4294967297 is 1 times 2^32 plus 1, which puts a 1 in both halves.
  EXPECT_EQ(record.nFileSizeHigh, 1u);
  EXPECT_EQ(record.nFileSizeLow, 1u);
  EXPECT_EQ(Ticks(record.ftLastWriteTime),
            Ticks(plugin::DateTimeToWfxTime(At(2024, 1, 1, 11, 0, 0, 0))));

  ASSERT_TRUE(plugin::FillFindRecord(*find, record));
  // The last of the 4096 units is kept for the closing zero, so the name loses one.
  EXPECT_EQ(std::u16string(record.cFileName).size(), 4095u);
  EXPECT_EQ(Ticks(record.ftLastWriteTime), 0u) << "no time: all zero";

  ASSERT_TRUE(plugin::FillFindRecord(*find, record));
  EXPECT_EQ(std::u16string(record.cFileName), std::u16string(4094, u'y'))
      << "the pair that does not fit whole is left out";

  std::memset(&record, 0xAB, sizeof(record));
  EXPECT_FALSE(plugin::FillFindRecord(*find, record));
  EXPECT_EQ(record.dwFileAttributes, 0xABABABABu) << "the record is left as it is";
}

TEST_F(VirtualTreeTest, AReplacedCacheEntryLivesWhileAFindHandleListsIt) {
  std::unique_ptr<TFindData> first(core::New<TFindData>());
  first->FullPath = "/dev1/sdcard";
  auto* old_item = core::New<TFileItem>("a.txt", 0);
  // Shows whether the item still exists without keeping it alive.
  std::unique_ptr<core::TWeakRef> old_ref(old_item->GetWeakRef());
  // Puts the item into the handle and, under its full path, into the shared cache. It takes over
  // the reference from New, which is why the count is 2 and not 3.
  plugin::AddListedItem(*first, old_item);
  EXPECT_TRUE(old_item->KeptInCache);
  EXPECT_EQ(old_item->RefCount(), 2) << "the handle and the cache";

  std::unique_ptr<TFindData> second(core::New<TFindData>());
  second->FullPath = "/dev1/sdcard";
  auto* new_item = core::New<TFileItem>("a.txt", 0);
  // The same folder and name give the same key, so this entry replaces the old one. The cache lets
  // go of old_item, whose count falls from 2 to 1.
  plugin::AddListedItem(*second, new_item);
  {
    // The cache is shared, so it is read under SharedLock. The block releases the lock before the
    // handles are destroyed.
    std::lock_guard<sys::TCriticalSection> lock(plugin::SharedLock());
    EXPECT_EQ(plugin::ListingCache().Get("/dev1/sdcard/a.txt"), new_item);
  }
  ASSERT_EQ(old_ref->PeekTarget(), old_item) << "the first handle still lists it";
  EXPECT_EQ(old_item->RefCount(), 1);
  EXPECT_EQ(first->Item(0)->Name, "a.txt");

  first.reset();
  EXPECT_EQ(old_ref->PeekTarget(), nullptr) << "gone with its last holder";
  second.reset();
  std::lock_guard<sys::TCriticalSection> lock(plugin::SharedLock());
  EXPECT_EQ(plugin::ListingCache().Get("/dev1/sdcard/a.txt"), new_item) << "kept by the cache";
  EXPECT_EQ(new_item->RefCount(), 1);
}

TEST(VirtualTree, CacheKeys) {
  TFindData find;
  find.FullPath = "/dev1/sdcard";
  EXPECT_EQ(plugin::ListingKey(find, "a b "), "/dev1/sdcard/a b ");
  // For a single entry FullPath already names the file, and appending the name would give
  // "a.txt/a.txt".
  find.FullPath = "/dev1/sdcard/a.txt";
  find.SingleEntry = true;
  EXPECT_EQ(plugin::ListingKey(find, "a.txt"), "/dev1/sdcard/a.txt");
}

TEST(VirtualTree, TheMemoGuardsOnlyTheSameThreadAndOnlyBriefly) {
  plugin::RememberListing("/[apps]");
  EXPECT_TRUE(plugin::ListedRecently());
  // Starts as true, so the check fails unless the thread really stored false. The join makes the
  // value ready to read.
  bool other_thread = true;
  std::thread([&] { other_thread = plugin::ListedRecently(); }).join();
  EXPECT_FALSE(other_thread);
  EXPECT_TRUE(quilltest::Eventually([] { return !plugin::ListedRecently(); }, 2000));

  // The first memo has lapsed by now, so a true below could not be left over from it.
  plugin::RememberListing("/sdcard/");
  EXPECT_FALSE(plugin::ListedRecently()) << "only a virtual-folder listing guards";
}

TEST(VirtualTree, ListModesPickTheirLsOptions) {
  plugin::TPluginSettings settings;
  struct Case {
    int32_t Index;
    int32_t BusyBoxLS;
    const char* Options;
  };
  // The index counts the fields of LsParams from 0, and an index past the last field gives an
  // empty text. -1 takes the index from BusyBoxLS, so 3 there picks the fourth field and 9 picks
  // none.
  const Case cases[] = {
      {0, 0, "-l"}, {1, 0, "-lp -a -e --color=never"},  {2, 0, "-la"},  {3, 0, "-la"},
      {4, 0, ""},   {-1, 1, "-lp -a -e --color=never"}, {-1, 3, "-la"}, {-1, 9, ""},
      {-2, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Index);
    settings.BusyBoxLS = c.BusyBoxLS;
    EXPECT_EQ(plugin::LsParamsVariant(c.Index, settings), c.Options);
  }
  // Set directly, without the check for four fields that a load makes. Index 1 is " -y -z ", which
  // loses its outer blanks and keeps the inner one.
  settings.LsParams = " -x | -y -z |";
  EXPECT_EQ(plugin::LsParamsVariant(1, settings), "-y -z");
}

}  // namespace
