// The backup and restore transfer behind the progress dialog, without a
// display, against emulated devices: a backup that is accepted, declined or
// never confirmed, a cancel while the device is silent and one before the
// worker connected, a restore, and what reaches the main thread meanwhile.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "plugin/BackupDialog.h"
#include "tests/support/DeviceFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace quilltest {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

constexpr const char* kAllArguments = "-noapk:-noshared:-system:-all";

// The names in Dir that the transfer's temporaries would have.
std::vector<std::string> Temporaries(const std::string& Dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(Dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name).rfind(".quillfs-", 0) == 0) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

// One transfer with what reached the main thread.
struct TRun {
  uint32_t Outcome = 99;
  std::vector<std::string> Texts;
  int Finishes = 0;
  bool FinishedFlag = false;
};

class BackupProgressThreaded : public DeviceFixture {
 protected:
  // Runs a transfer; Cancel (when given) runs on the main thread once the
  // worker has started.
  TRun Transfer(int32_t Mode, const std::string& File, const std::string& Serial,
                const std::function<void(plugin::TBackupProgress&)>& AfterStart = nullptr) {
    TRun run;
    plugin::TBackupProgress progress(Mode, Mode == 0 ? kAllArguments : "", File, Serial);
    progress.OnProgress = [&](const std::string& Text) { run.Texts.push_back(Text); };
    progress.OnFinished = [&] { ++run.Finishes; };
    progress.Start();
    if (AfterStart) AfterStart(progress);
    run.Outcome = progress.WaitFor();
    run.FinishedFlag = progress.Finished();
    return run;
  }
  std::string File(const std::string& Name) const { return TempPath() + "/" + Name; }
};

TEST_F(BackupProgressThreaded, ABackupReplacesTheFileAndReportsEachStep) {
  EmulatedDevice& device = StartDevice(DeviceOptions().Set("backup=accept"));
  WriteFileBytes(File("b.ab"), "old");
  const TRun run = Transfer(0, File("b.ab"), device.Serial());
  EXPECT_EQ(run.Outcome, plugin::boSuccess);
  EXPECT_EQ(run.Finishes, 1);
  EXPECT_TRUE(run.FinishedFlag);
  const std::string backup = ReadFileBytes(File("b.ab"));
  EXPECT_EQ(backup.compare(0, 15, "ANDROID BACKUP\n"), 0);
  EXPECT_THAT(device.LogEntries("service"), Contains(std::string("backup:") + kAllArguments));
  // About 300 kB: one text in each of the steps from 128 kB and 256 kB on
  // (the count of the piece that crossed it), none before.
  ASSERT_EQ(backup.size() / 131072, 2u);
  ASSERT_EQ(run.Texts.size(), 2u) << ::testing::PrintToString(run.Texts);
  for (size_t i = 0; i < 2; ++i) {
    int kb = 0;
    ASSERT_EQ(std::sscanf(run.Texts[i].c_str(), "Data transferred: %d kB", &kb), 1) << run.Texts[i];
    EXPECT_GE(kb, int(128 * (i + 1))) << run.Texts[i];
    EXPECT_LT(kb, int(128 * (i + 2))) << run.Texts[i];
  }
  EXPECT_TRUE(Temporaries(TempPath()).empty());

  // The same file restored: the device gets it whole.
  const TRun restore = Transfer(1, File("b.ab"), device.Serial());
  EXPECT_EQ(restore.Outcome, plugin::boSuccess);
  EXPECT_EQ(restore.Finishes, 1);
  ASSERT_TRUE(
      Eventually([&] { return device.Record("restore-1.ab").size() == backup.size(); }, 10000));
  EXPECT_EQ(device.Record("restore-1.ab"), backup);
  EXPECT_EQ(restore.Texts.size(), 2u) << ::testing::PrintToString(restore.Texts);
}

TEST_F(BackupProgressThreaded, FailuresKeepAnExistingFile) {
  EmulatedDevice& device = StartDevice(DeviceOptions().Set("backup=declined"));
  // Declined on the device: no stream, failure.
  WriteFileBytes(File("kept.ab"), "old");
  const TRun declined = Transfer(0, File("kept.ab"), device.Serial());
  EXPECT_EQ(declined.Outcome, plugin::boFailure);
  EXPECT_EQ(declined.Finishes, 1);
  EXPECT_EQ(ReadFileBytes(File("kept.ab")), "old");
  // A device that is not there, and a restore of a file that is missing
  // (the device is not asked).
  EXPECT_EQ(Transfer(0, File("none.ab"), "127.0.0.1:7999").Outcome, plugin::boFailure);
  EXPECT_FALSE(PathExists(File("none.ab")));
  const size_t services = device.LogEntries("service").size();
  EXPECT_EQ(Transfer(1, File("missing.ab"), device.Serial()).Outcome, plugin::boFailure);
  EXPECT_EQ(device.LogEntries("service").size(), services);
  EXPECT_TRUE(Temporaries(TempPath()).empty());
}

TEST_F(BackupProgressThreaded, CancelEndsABackupTheDeviceNeverConfirms) {
  EmulatedDevice& device = StartDevice(DeviceOptions().Set("backup=never"));
  WriteFileBytes(File("kept.ab"), "old");
  const auto started = std::chrono::steady_clock::now();
  const TRun run = Transfer(0, File("kept.ab"), device.Serial(), [&](plugin::TBackupProgress& p) {
    // Cancel while the worker waits for data that never comes.
    ASSERT_TRUE(Eventually(
        [&] {
          const auto services = device.LogEntries("service");
          return std::find(services.begin(), services.end(),
                           std::string("backup:") + kAllArguments) != services.end();
        },
        10000));
    SleepMs(300);
    EXPECT_FALSE(p.Finished());
    p.Cancel();
    EXPECT_TRUE(p.Finished());
  });
  EXPECT_EQ(run.Outcome, plugin::boCancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(12));
  EXPECT_EQ(ReadFileBytes(File("kept.ab")), "old");
  EXPECT_TRUE(run.Texts.empty());
  EXPECT_TRUE(Temporaries(TempPath()).empty());
}

TEST_F(BackupProgressThreaded, ACancelBeforeTheConnectionStillEndsTheTransfer) {
  EmulatedDevice& device = StartDevice(DeviceOptions().Set("backup=never"));
  // Cancelled at once: whether the worker had connected or not, the
  // transfer ends instead of waiting for the device for ever.
  for (int round = 0; round < 5; ++round) {
    const TRun run =
        Transfer(0, File("c.ab"), device.Serial(), [](plugin::TBackupProgress& p) { p.Cancel(); });
    EXPECT_EQ(run.Outcome, plugin::boCancelled) << round;
    EXPECT_FALSE(PathExists(File("c.ab")));
  }
  EXPECT_TRUE(Temporaries(TempPath()).empty());
}

}  // namespace
}  // namespace quilltest
