// The sync sub-protocol of the ADB client in the test process, against the
// real ADB server and emulated devices: round trips of every size around
// the packet size with contents and times compared, 64-bit sizes through
// STA2 and the fall-back to STAT of an old daemon, skipping existing
// targets, a refused push, long local paths, and every way a pull onto an
// existing local file can fail, which must leave that file as it was. The
// fake server supplies the failures a real server does not make on demand.
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "plugin/ADBLib.h"
#include "plugin/LocalReplace.h"
#include "plugin/SyncReplies.h"
#include "tests/support/DeviceFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace quilltest {
namespace {

using plugin::TADBClass;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// The generator is seeded, so the same Size and Seed give the same bytes in each run and a failing
// round trip can be repeated. Of each 64-bit draw just the low byte is kept.
std::string RandomBytes(size_t Size, uint64_t Seed) {
  std::mt19937_64 random(Seed);
  std::string data(Size, '\0');
  for (char& c : data) c = char(random());
  return data;
}

// Sets access and modification time to whole seconds. The assertion returns from this helper
// alone, so the calling test runs on after a failure here.
void SetTime(const std::string& Path, time_t Time) {
  const struct timespec times[2] = {{Time, 0}, {Time, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), times, 0), 0) << Path;
}

// A failed stat is recorded as a failure and gives 0, since st starts zeroed. ASSERT cannot be
// used because the function returns a value.
time_t TimeOf(const std::string& Path) {
  struct stat st {};
  EXPECT_EQ(::stat(Path.c_str(), &st), 0) << Path;
  return st.st_mtime;
}

// The entries of a folder (to see that no temporary was left).
std::vector<std::string> Entries(const std::string& Dir) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list, which a comparison with expected names
  // then reports.
  if (DIR* d = ::opendir(Dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  // readdir promises no order; sorting lets callers compare the list with ElementsAre.
  std::sort(names.begin(), names.end());
  return names;
}

// What a progress callback saw; the handle of the transfer.
struct TProgressLog {
  explicit TProgressLog(TADBClass* AClient) : Client(AClient) {}
  // Not owned: the client must outlive the log, because Record writes to it during a transfer.
  TADBClass* Client;
  std::vector<int64_t> Percents;
  // The default lies above 100, the highest percentage of a transfer, so nothing is cancelled
  // unless a test lowers it.
  int32_t CancelAt = 1000;  // sets Aborted once a percentage reaches it
};

// Runs inside PushFile and PullFile with the log as Handle. The percentage is stored before the
// check, so the value that triggers the cancel is in Percents too.
void Record(void* Handle, int64_t Percent) {
  auto* log = static_cast<TProgressLog*>(Handle);
  log->Percents.push_back(Percent);
  if (Percent >= log->CancelAt) log->Client->Aborted = true;
}

// The client of the test, connected to Serial in sync mode.
std::unique_ptr<TADBClass> SyncClient(const std::string& Serial) {
  // The serial is set before Connect, which needs to know the device. The expectations do not stop
  // the test: after a failed connect the caller still gets a client, and its own checks fail next.
  std::unique_ptr<TADBClass> client(core::New<TADBClass>());
  client->SetSerial(Serial);
  EXPECT_TRUE(client->Connect(true));
  EXPECT_TRUE(client->StartSync());
  return client;
}

// Compares whole lines, so an entry that merely contains Line is not counted.
size_t CountOf(const std::vector<std::string>& Lines, const std::string& Line) {
  return size_t(std::count(Lines.begin(), Lines.end(), Line));
}

class AdbSyncTest : public DeviceFixture {};

// A single client carries all sizes in turn, so bytes left unread by one transfer would spoil the
// next one.
TEST_F(AdbSyncTest, RoundTripsKeepEveryByteAndTheTime) {
  EmulatedDevice& device = StartDevice();
  auto client = SyncClient(device.Serial());
  EXPECT_FALSE(client->StartSync()) << "a second sync: on one connection is refused";
  // With packets of at most 65535 bytes, size 0 needs no DATA, 65535 fills one packet exactly,
  // 65536 leaves a single byte for a second, and 10 MiB takes 161, the last with 160 bytes.
  for (const size_t size :
       {size_t(0), size_t(1), size_t(65535), size_t(65536), size_t(70000), size_t(10 << 20)}) {
    SCOPED_TRACE(size);
    const std::string data = RandomBytes(size, size);
    const std::string local = TempPath() + "/up-" + std::to_string(size);
    WriteFileBytes(local, data);
    // Differs for each size and lies in the past, so a file that just got the current time, or the
    // time of the previous round, fails the comparison.
    const time_t stamp = time_t(1500000000 + size);
    SetTime(local, stamp);
    const std::string remote = "/sdcard/rt-" + std::to_string(size);

    TProgressLog up{client.get()};
    ASSERT_TRUE(client->PushFile(local, remote, true, Record, &up, true)) << client->LastError;
    EXPECT_EQ(ReadFileBytes(device.HostPath(remote)), data);
    EXPECT_EQ(TimeOf(device.HostPath(remote)), stamp);

    const std::string back = TempPath() + "/down-" + std::to_string(size);
    TProgressLog down{client.get()};
    // Overwrite is off here: the target is new in each round, so nothing may be skipped.
    ASSERT_TRUE(client->PullFile(remote, back, false, Record, &down, true)) << client->LastError;
    // Compared inside EXPECT_TRUE so that a failure does not print up to 10 MiB of random bytes.
    EXPECT_TRUE(ReadFileBytes(back) == data) << "the pulled bytes differ";
    EXPECT_EQ(TimeOf(back), stamp);
    struct stat st {};
    ASSERT_EQ(::stat(back.c_str(), &st), 0);
    // The mask 0777 drops the file type bits. With a umask of 022 the expected mode is 0666 minus
    // 022, which is 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~plugin::CurrentUmask())
        << "a new file: 0666 minus the umask";

    // Progress: 0 first, then each new whole percentage up to 100.
    for (const TProgressLog* log : {&up, &down}) {
      ASSERT_FALSE(log->Percents.empty());
      EXPECT_EQ(log->Percents.front(), 0);
      // Sorted and without equal neighbours means strictly rising; with values from 0 to 100 that
      // leaves at most 101 entries.
      EXPECT_TRUE(std::is_sorted(log->Percents.begin(), log->Percents.end()));
      EXPECT_EQ(std::adjacent_find(log->Percents.begin(), log->Percents.end()),
                log->Percents.end());
      // An empty file has no bytes to report progress on, so the starting 0 stays the single
      // entry.
      EXPECT_EQ(log->Percents.back(), size == 0 ? 0 : 100);
      EXPECT_LE(log->Percents.size(), 101u);
    }
  }
  // One sync connection carried it all; the packets of the pushes are cut
  // at 65535 bytes.
  EXPECT_EQ(CountOf(device.LogEntries("service"), "sync:"), 1u);
  const auto sync = device.LogEntries("sync");
  // 33206 is octal 0100666 in decimal: a regular file, readable and writable for all.
  const auto send = std::find(sync.begin(), sync.end(), "SEND /sdcard/rt-70000,33206");
  ASSERT_NE(send, sync.end());
  // 70000 bytes split into 65535 and 4465. DONE carries the modification time, here 1500000000 +
  // 70000.
  EXPECT_THAT(std::vector<std::string>(send + 1, send + 4),
              ElementsAre("DATA 65535", "DATA 4465", "DONE " + std::to_string(1500070000)));
  const auto empty = std::find(sync.begin(), sync.end(), "SEND /sdcard/rt-0,33206");
  ASSERT_NE(empty, sync.end());
  // An empty file goes from SEND straight to DONE, without a DATA packet of length 0.
  EXPECT_EQ(*(empty + 1), "DONE 1500000000");
}

TEST_F(AdbSyncTest, LargeFilesShowTheirFullSizeThroughSta2) {
  EmulatedDevice& device = StartDevice();
  const std::string sparse = device.HostPath("/sdcard/sparse.img");
  WriteFileBytes(sparse, "");
  // Extending with truncate writes no data, so the file takes hardly any disk space. 5 GiB is
  // 5368709120, above the 4294967296 where a 32-bit size wraps round.
  ASSERT_EQ(::truncate(sparse.c_str(), 5LL << 30), 0);
  SetTime(sparse, 1700000000);
  auto client = SyncClient(device.Serial());
  int64_t size = 0;
  uint32_t mtime = 0;
  ASSERT_TRUE(client->Stat("/sdcard/sparse.img", size, mtime));
  EXPECT_EQ(size, 5LL << 30);
  EXPECT_EQ(mtime, 1700000000u);
  EXPECT_TRUE(client->UseStat2);
  // Not found is an answer, not a sign of an old daemon: the client keeps STA2 and must not ask
  // again with STAT, as the log check below shows.
  EXPECT_FALSE(client->Stat("/sdcard/none", size, mtime));
  EXPECT_EQ(client->TransferFault, plugin::tfNotFound);
  EXPECT_TRUE(client->Connected()) << "a missing file leaves the connection as it is";
  EXPECT_THAT(device.LogEntries("sync"), Not(Contains("STAT /sdcard/none")));
}

TEST_F(AdbSyncTest, AnOldDaemonFailsSta2OnceAndAnswersStat) {
  EmulatedDevice& device = StartDevice(DeviceOptions().Preset("olddaemon"));
  const std::string sparse = device.HostPath("/sdcard/sparse.img");
  WriteFileBytes(sparse, "");
  // The odd 7 bytes show that the low bits arrive exactly and not just a rounded size.
  ASSERT_EQ(::truncate(sparse.c_str(), (5LL << 30) + 7), 0);
  auto client = SyncClient(device.Serial());
  int64_t size = 0;
  uint32_t mtime = 0;
  ASSERT_TRUE(client->Stat("/sdcard/sparse.img", size, mtime));
  // 5 GiB + 7 modulo 4 GiB is 1 GiB + 7, so the old request reports 1073741831 bytes.
  EXPECT_EQ(size, (1LL << 30) + 7) << "STAT has the lower 32 bits";
  EXPECT_FALSE(client->UseStat2);
  // The fall-back needs a new connection, and that one must be back in sync mode without help from
  // the caller.
  EXPECT_TRUE(client->SyncMode);
  // The second call shows that the choice is remembered: it adds one STAT to the log and no
  // further STA2.
  ASSERT_TRUE(client->Stat("/sdcard/sparse.img", size, mtime));
  // One STA2, refused; the connection made again; STAT from then on.
  EXPECT_THAT(
      device.LogEntries("sync"),
      ElementsAre("STA2 /sdcard/sparse.img", "STAT /sdcard/sparse.img", "STAT /sdcard/sparse.img"));
  // One sync: service for the connection that the refused STA2 ended, and one for its replacement.
  EXPECT_EQ(CountOf(device.LogEntries("service"), "sync:"), 2u);
}

TEST_F(AdbSyncTest, ExistingTargetsAreSkippedWithoutOverwrite) {
  EmulatedDevice& device = StartDevice();
  WriteFileBytes(device.HostPath("/sdcard/there.txt"), "device file");
  const std::string local = TempPath() + "/there.txt";
  WriteFileBytes(local, "local file");
  auto client = SyncClient(device.Serial());
  // A skip returns false just like a failure; the caller tells the two apart by Skipped.
  EXPECT_FALSE(client->PullFile("/sdcard/there.txt", local, false, nullptr, nullptr, false));
  EXPECT_TRUE(client->Skipped);
  EXPECT_FALSE(client->PushFile(local, "/sdcard/there.txt", false, nullptr, nullptr, false));
  EXPECT_TRUE(client->Skipped);
  EXPECT_EQ(ReadFileBytes(local), "local file");
  EXPECT_EQ(ReadFileBytes(device.HostPath("/sdcard/there.txt")), "device file");
  const auto sync = device.LogEntries("sync");
  // The target is checked before the transfer is requested, so neither RECV nor SEND may reach the
  // device.
  EXPECT_THAT(sync, Not(Contains("RECV /sdcard/there.txt")));
  EXPECT_THAT(sync, Not(Contains("SEND /sdcard/there.txt,33206")));
  // With overwrite the pull goes ahead and resets the flag.
  EXPECT_TRUE(client->PullFile("/sdcard/there.txt", local, true, nullptr, nullptr, false));
  EXPECT_FALSE(client->Skipped);
  EXPECT_EQ(ReadFileBytes(local), "device file");
}

TEST_F(AdbSyncTest, FailedPushesEndWithoutDone) {
  EmulatedDevice& device = StartDevice();
  const std::string local = TempPath() + "/file.txt";
  // 100000 bytes need two packets, 65535 and 34465, so the refusal may arrive while data is still
  // being sent.
  WriteFileBytes(local, RandomBytes(100000, 1));
  auto client = SyncClient(device.Serial());
  EXPECT_FALSE(client->PushFile(local, "/data/nope", true, nullptr, nullptr, false));
  EXPECT_EQ(client->LastError, "couldn't create file: Permission denied");
  EXPECT_EQ(client->TransferFault, plugin::tfRefused);
  // After a refused push the client gives up the connection, which is why the next part starts
  // with a new one.
  EXPECT_FALSE(client->Connected());
  // A missing local file fails before anything is sent.
  auto again = SyncClient(device.Serial());
  EXPECT_FALSE(
      again->PushFile(TempPath() + "/missing", "/sdcard/x", true, nullptr, nullptr, false));
  EXPECT_EQ(again->TransferFault, plugin::tfLocalRead);
  // Nothing was sent, so the protocol is still in step and the connection stays usable.
  EXPECT_TRUE(again->Connected());
  EXPECT_THAT(device.LogEntries("sync"), Not(Contains("SEND /sdcard/x,33206")));
  // A local read error after SEND: no DONE, the connection dropped, and the
  // device drops its partial file.
  auto third = SyncClient(device.Serial());
  // This file opens without error, but reading it at offset 0 fails because no memory is mapped
  // there. That gives a read error after a successful open.
  EXPECT_FALSE(third->PushFile("/proc/self/mem", "/sdcard/mem", true, nullptr, nullptr, false));
  EXPECT_EQ(third->TransferFault, plugin::tfLocalRead);
  EXPECT_FALSE(third->Connected());
  // (The device may see the request only after the push has returned.)
  ASSERT_TRUE(Eventually(
      [&] { return CountOf(device.LogEntries("sync"), "SEND /sdcard/mem,33206") == 1; }, 5000));
  // SEND as the last entry proves that neither DATA nor DONE followed it. The wait above makes
  // sure the entry is there first.
  EXPECT_EQ(device.LogEntries("sync").back(), "SEND /sdcard/mem,33206");
  EXPECT_TRUE(Eventually([&] { return !PathExists(device.HostPath("/sdcard/mem")); }, 5000));
}

TEST_F(AdbSyncTest, LongLocalPathsAndNamesWork) {
  EmulatedDevice& device = StartDevice();
  std::string folder = TempPath();
  // Each round adds 51 characters, so the folder path ends up between 300 and 350 characters long.
  while (folder.size() < 300) {
    folder += "/" + std::string(50, 'd');
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  }
  // 251 + 4 characters make 255, the longest file name Linux file systems commonly take.
  const std::string name = std::string(251, 'n') + ".txt";
  const std::string local = folder + "/" + name;
  WriteFileBytes(local, "long");
  auto client = SyncClient(device.Serial());
  ASSERT_TRUE(client->PushFile(local, "/sdcard/" + name, true, nullptr, nullptr, false));
  // Also 255 characters (250 + 5), so a temporary named after the target plus a suffix could not
  // be created beside it.
  const std::string back = folder + "/" + std::string(250, 'b') + ".back";
  ASSERT_TRUE(client->PullFile("/sdcard/" + name, back, false, nullptr, nullptr, false))
      << client->TransferFault;
  EXPECT_EQ(ReadFileBytes(back), "long");
  // The same pull again with overwrite, now replacing a file whose name has the full length.
  ASSERT_TRUE(client->PullFile("/sdcard/" + name, back, true, nullptr, nullptr, false));
  // The pushed file and the pulled one; a temporary left behind would be a third entry.
  EXPECT_EQ(Entries(folder).size(), 2u);
}

// A local file that a failed pull must leave as it was.
class TPreciousFile {
 public:
  // The file gets a folder of its own, so that a leftover temporary shows up in the listing. The
  // result of mkdir is ignored, as the folder already exists from the second case on.
  explicit TPreciousFile(const std::string& Dir) : dir_(Dir + "/local") {
    ::mkdir(dir_.c_str(), 0755);
    // Written afresh for each case, so damage done in one case does not carry over into the next.
    WriteFileBytes(Path(), content_);
  }
  std::string Path() const { return dir_ + "/precious.bin"; }
  void ExpectUntouched() const {
    EXPECT_TRUE(ReadFileBytes(Path()) == content_) << "the local file changed";
    EXPECT_THAT(Entries(dir_), ElementsAre("precious.bin")) << "a temporary was left";
  }

 private:
  std::string dir_;
  // Initialised before the constructor body runs, which writes it to the file.
  std::string content_ = RandomBytes(4000, 99);
};

TEST_F(AdbSyncTest, AFailedPullOnTheDeviceLeavesTheLocalFileAsItWas) {
  EmulatedDevice& device = StartDevice();
  const std::string secret = device.HostPath("/data/local/tmp/secret");
  WriteFileBytes(secret, "root only");
  // Readable by its owner alone, so the daemon of the device fails to open it.
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  WriteFileBytes(device.HostPath("/sdcard/big.bin"), RandomBytes(1 << 20, 5));

  struct Case {
    const char* Label;
    std::string Remote;
    // The percentage at which Record cancels; 1000 is out of reach and means no cancel.
    int32_t CancelAt;
    rlim_t SizeLimit;  // RLIM_INFINITY: as it is
    plugin::TTransferFault Fault;
  };
  const Case cases[] = {
      {"the device refuses", "/data/local/tmp/secret", 1000, RLIM_INFINITY, plugin::tfRefused},
      {"the file is missing", "/sdcard/missing.bin", 1000, RLIM_INFINITY, plugin::tfNotFound},
      {"cancelled at half", "/sdcard/big.bin", 50, RLIM_INFINITY, plugin::tfAborted},
      {"the local write fails halfway", "/sdcard/big.bin", 1000, 512 * 1024, plugin::tfLocalWrite},
  };
  // Each case starts with a fresh file and a fresh client, so no fault or dropped connection is
  // inherited.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    TPreciousFile precious(TempPath());
    auto client = SyncClient(device.Serial());
    TProgressLog progress{client.get()};
    progress.CancelAt = c.CancelAt;
    bool pulled = true;
    {
      // A lowered file-size limit fails the write past it with EFBIG
      // instead of a signal.
      struct rlimit old {};
      ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
      // Signal handling and the limit apply to the whole process, so both are changed just around
      // the pull. The signal is ignored before the limit goes down.
      const sighandler_t old_handler = ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limited = old;
      // The soft limit may not exceed the hard one, hence the min. The hard limit stays as it is,
      // so the old soft limit can be restored without privileges. At 512 KiB the 1 MiB file can be
      // written up to its half.
      limited.rlim_cur = std::min(c.SizeLimit, old.rlim_max);
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
      pulled = client->PullFile(c.Remote, precious.Path(), true, Record, &progress, true);
      ::setrlimit(RLIMIT_FSIZE, &old);
      ::signal(SIGXFSZ, old_handler);
    }
    EXPECT_FALSE(pulled);
    EXPECT_EQ(client->TransferFault, c.Fault);
    if (c.Fault == plugin::tfRefused) {
      EXPECT_EQ(client->LastError, "open failed: Permission denied");
    }
    if (c.Fault == plugin::tfAborted) {
      // The cancel came at 50 or later and took effect before the transfer was complete.
      EXPECT_GE(progress.Percents.back(), 50);
      EXPECT_LT(progress.Percents.back(), 100);
    }
    precious.ExpectUntouched();
  }
}

// The bytes of Raw as a fake-server script text.
std::string ScriptText(const std::string& Raw) {
  // Each byte becomes four characters: a byte 0x0A turns into \x0A. A line break in the reply
  // therefore cannot end a script line early.
  std::string text;
  // unsigned char matters: a negative char would be widened and printed as FFFFFF80 instead of 80.
  for (unsigned char c : Raw) {
    char hex[8];
    std::snprintf(hex, sizeof(hex), "\\x%02X", c);
    text += hex;
  }
  return text;
}

// Value as Bytes little-endian bytes.
std::string Le(uint64_t Value, int Bytes) {
  std::string out;
  // Lowest byte first: 1234 in four bytes is D2 04 00 00. Bits above the given width are dropped.
  for (int i = 0; i < Bytes; ++i) out += char((Value >> (8 * i)) & 0xFF);
  return out;
}

// A complete answer for a regular file of Size bytes: the id, an error code of 0, then the file
// facts, 72 bytes in all. Size starts at offset 40.
std::string Sta2Reply(uint64_t Size) {
  return "STA2" + Le(0, 4) + Le(1, 8) + Le(2, 8) + Le(0100644, 4) + Le(1, 4) + Le(2000, 4) +
         Le(2000, 4) + Le(Size, 8) + Le(1700000000, 8) + Le(1700000000, 8) + Le(1700000000, 8);
}

class AdbSyncServerTest : public AdbNamespaceFixture {};

TEST_F(AdbSyncServerTest, AShortSta2ReplyFallsBackToStat) {
  // The script steps of one connection up to sync mode. They appear twice below because the
  // fall-back has to connect again.
  const std::string sync = "conn\nrequest host:transport-any\nokay\nrequest sync:\nokay\n";
  // The first 40 of 72 bytes end just before the size field, then the connection closes: the
  // client has a valid start but no size.
  StartFakeServer(sync + "sync-request STA2\nwrite " + ScriptText(Sta2Reply(7).substr(0, 40)) +
                  "\nclose\n" + sync + "sync-request STAT\nwrite " +
                  ScriptText("STAT" + Le(0100644, 4) + Le(1234, 4) + Le(1500000000, 4)) + "\n");
  std::unique_ptr<TADBClass> client(core::New<TADBClass>());
  client->SetIdleTimeout(300);
  ASSERT_TRUE(client->Connect(true));
  ASSERT_TRUE(client->StartSync());
  int64_t size = 0;
  uint32_t mtime = 0;
  ASSERT_TRUE(client->Stat("/sdcard/f", size, mtime));
  // The size of the STAT answer, not the 7 of the cut STA2 reply.
  EXPECT_EQ(size, 1234);
  EXPECT_EQ(mtime, 1500000000u);
  EXPECT_FALSE(client->UseStat2);
  EXPECT_TRUE(client->SyncMode);
}

TEST_F(AdbSyncServerTest, ABrokenPullLeavesTheLocalFileAsItWas) {
  struct Case {
    const char* Label;
    const char* End;  // script steps after half the data
    plugin::TTransferFault Fault;
    const char* LastError;
  };
  // The length 01 00 01 00 in the last case is 65537 in little-endian order, one more than the 64
  // KiB a sync packet may hold.
  const Case cases[] = {
      {"the server closes", "close\n", plugin::tfConnection, ""},
      {"the server stalls", "stall\n", plugin::tfConnection, ""},
      {"the server answers FAIL", "sync-fail read failed: Input/output error\n", plugin::tfRefused,
       "read failed: Input/output error"},
      {"a packet too long", "write DATA\\x01\\x00\\x01\\x00\n", plugin::tfConnection, ""},
  };
  // One script serves all cases, one connection each, so the loop that runs the pulls must keep
  // the order of the loop that builds it.
  std::string script;
  for (const Case& c : cases) {
    script += "conn\nrequest host:transport-any\nokay\nrequest sync:\nokay\n";
    script += "sync-request STA2\nwrite " + ScriptText(Sta2Reply(1000)) + "\n";
    // 500 bytes of the 1000 announced by STA2, which is why the progress below ends at 50.
    script += "sync-request RECV\ndata " + std::string(500, 'a') + "\n";
    script += c.End;
  }
  StartFakeServer(script);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    TPreciousFile precious(TempPath());
    std::unique_ptr<TADBClass> client(core::New<TADBClass>());
    // In the stall case the server neither sends nor closes, so the idle timeout is what ends the
    // pull.
    client->SetIdleTimeout(300);
    ASSERT_TRUE(client->Connect(true));
    ASSERT_TRUE(client->StartSync());
    TProgressLog progress{client.get()};
    EXPECT_FALSE(client->PullFile("/sdcard/f", precious.Path(), true, Record, &progress, false));
    EXPECT_EQ(client->TransferFault, c.Fault);
    // Just the FAIL packet carries a message; a broken connection leaves the text empty.
    EXPECT_EQ(client->LastError, c.LastError);
    // Data still under way could be taken for the answer to a later request, so the connection has
    // to go.
    EXPECT_FALSE(client->Connected()) << "a pull that did not end is not read on";
    EXPECT_THAT(progress.Percents, ElementsAre(0, 50));
    precious.ExpectUntouched();
  }
}

}  // namespace
}  // namespace quilltest
