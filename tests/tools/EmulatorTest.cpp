// Smoke tests of the emulated device through the real ADB server and tool:
// registration, shell, file transfer, the profiles' distinguishing answers,
// the request log, and the fake server's scripted error replies.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/DeviceFixture.h"
#include "tests/support/TempDir.h"

namespace quilltest {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Mixes in one byte at a time, XOR first and then multiply, with the product wrapping modulo 2^64.
// The loop variable is unsigned so that a byte above 0x7f does not sign-extend into the upper
// bits. Large files are compared through this value because a failed EXPECT_EQ then prints two
// numbers instead of megabytes of content.
uint64_t Fnv64(const std::string& data) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : data) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// Repeatable pseudo-random bytes: the same size and seed give the same string, so a test can
// rebuild its expected data. The state wraps modulo 2^32, and the byte comes from its top because
// the low bits of such a sequence repeat quickly; the lowest bit merely alternates.
std::string MakeData(size_t size, uint32_t seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1664525u + 1013904223u;
    data[i] = char(seed >> 24);
  }
  return data;
}

// Shifts the value out lowest byte first, so the result does not depend on the byte order of the
// host. For example 1000 (0x3e8) becomes e8 03 00 00.
std::string Le32(uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[size_t(i)] = char((value >> (8 * i)) & 0xff);
  return out;
}

// Inverse of Le32, starting with the highest byte. It needs offset + 4 bytes in the string; at()
// throws on a shorter one, so a truncated reply ends the test instead of reading outside the
// buffer.
uint32_t ReadLe32(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | uint8_t(bytes.at(offset + size_t(i)));
  return value;
}

// Builds a sync message: id, length, payload. The id must have exactly four characters, which is
// not checked here. SyncPacket("STA2", "/sdcard") is 4 + 4 + 7 = 15 bytes. DONE is put together by
// hand in the tests because its number is a time and not a length.
std::string SyncPacket(const std::string& id, const std::string& data) {
  return id + Le32(uint32_t(data.size())) + data;
}

// Lets a table of cases carry its settings as plain strings; an empty list leaves the options
// without any setting added.
DeviceOptions SpecWith(const std::vector<std::string>& settings) {
  DeviceOptions options;
  options.settings = settings;
  return options;
}

class EmulatorTest : public DeviceFixture {};

TEST_F(EmulatorTest, NetworkDeviceAndEmulatorAtOnce) {
  EmulatedDevice& network = StartDevice();
  EmulatedDevice& emulator = StartDevice(DeviceOptions().Emulator());
  // Literal serials hold as long as the first network device of a test gets port 7001;
  // ConnectByTheToolRegistersANetworkDevice depends on the same number.
  EXPECT_EQ(network.Serial(), "127.0.0.1:7001");
  EXPECT_EQ(emulator.Serial(), "emulator-5554");

  CommandResult list = Adb({"devices", "-l"});
  EXPECT_THAT(list.output, HasSubstr("127.0.0.1:7001"));
  EXPECT_THAT(list.output, HasSubstr("emulator-5554"));
  EXPECT_THAT(list.output, HasSubstr("product:quill_emu model:Quill_Emulator device:quill_x86_64"));
  // An exact match, so one more advertised feature fails here. The tool picks its requests by this
  // list: stat_v2 makes it send STA2, and without shell_v2 the shell stream carries neither a
  // separate error channel nor an exit status.
  EXPECT_EQ(Adb({"-s", network.Serial(), "features"}).output, "stat_v2\n");

  // Each device answers on its own and logs only its own commands.
  EXPECT_EQ(Adb({"-s", network.Serial(), "shell", "echo net"}).output, "net\n");
  EXPECT_EQ(Adb({"-s", emulator.Serial(), "shell", "echo emu"}).output, "emu\n");
  EXPECT_THAT(network.LogEntries("shell"), AllOf(Contains("echo net"), Not(Contains("echo emu"))));
  EXPECT_THAT(emulator.LogEntries("shell"), AllOf(Contains("echo emu"), Not(Contains("echo net"))));
  // Contains compares whole entries, so nothing may follow the arrow. The emulator registers its
  // ADB port 5555, and the server names the device after the port below it, hence emulator-5554.
  EXPECT_THAT(emulator.LogEntries("event"), Contains("register host:emulator:5555 -> "));
}

TEST_F(EmulatorTest, ShellRunsAsTheShellUserWithErrorsMerged) {
  EmulatedDevice& device = StartDevice();
  WriteFileBytes(device.HostPath("/data/local/secret"), "root only\n");
  // Mode 0600 leaves the file to its owner, the user running the test. With group or other read
  // bits the cat below would succeed as uid 2000 and the refusal would go untested.
  ASSERT_EQ(::chmod(device.HostPath("/data/local/secret").c_str(), 0600), 0);

  CommandResult id = Adb({"-s", device.Serial(), "shell", "id"});
  EXPECT_THAT(id.output, HasSubstr("uid=2000(shell) gid=2000(shell) groups="));
  EXPECT_THAT(id.output, HasSubstr("1015(sdcard_rw)"));
  // Both failing commands write to standard error, and their messages have to arrive in the same
  // output as the echoes. The closing echo proves that the command line ran on after the failures.
  CommandResult mixed = Adb({"-s", device.Serial(), "shell",
                             "echo out; ls /no/such/file; cat /data/local/secret; echo end"});
  EXPECT_THAT(mixed.output, HasSubstr("out\n"));
  EXPECT_THAT(mixed.output, HasSubstr("No such file or directory"));
  EXPECT_THAT(mixed.output, HasSubstr("Permission denied"));
  EXPECT_THAT(mixed.output, HasSubstr("end\n"));
  EXPECT_EQ(
      Adb({"-s", device.Serial(), "shell", "cat /proc/sys/kernel/hostname; echo $EXTERNAL_STORAGE"})
          .output,
      "localhost\n/sdcard\n");

  // The same command is logged twice: the service entry keeps the "shell:" prefix of the request,
  // the shell entry holds the bare command.
  std::vector<std::string> services = device.LogEntries("service");
  EXPECT_THAT(services, Contains("shell:id"));
  EXPECT_THAT(device.LogEntries("shell"), Contains("id"));
}

TEST_F(EmulatorTest, InteractiveShellRunsOnAPty) {
  EmulatedDevice& device = StartDevice();
  // The second argument is typed into the session, and its final exit ends the shell well before
  // the 15 second limit. A terminal echoes what is typed, so the checks look for text that the
  // input does not contain: 42 can come only from evaluating 6*7, and 2000 only from running id.
  CommandResult session = Adb({"-s", device.Serial(), "shell"},
                              "readlink /proc/self/fd/0; echo $((6*7)); id -u; exit\n", 15000);
  EXPECT_THAT(session.output, HasSubstr("/dev/pts/0"));
  EXPECT_THAT(session.output, HasSubstr("42"));
  EXPECT_THAT(session.output, HasSubstr("2000"));
  // An interactive session is requested with nothing after the colon, which is how it differs from
  // "shell:id" in the log.
  EXPECT_THAT(device.LogEntries("service"), Contains("shell:"));
}

TEST_F(EmulatorTest, CloseFromTheServerKillsTheShellsProcessGroup) {
  EmulatedDevice& device = StartDevice();
  // Counts processes whose command line begins with "sleep 9", which covers both sleep 97 and
  // sleep 98. Matching at position 0 keeps out a shell that merely has the words among its
  // arguments.
  auto sleepers = [&] {
    int count = 0;
    for (const std::string& command : device.Processes()) count += command.find("sleep 9") == 0;
    return count;
  };
  // The tool is killed at its time limit; the server then closes the stream.
  CommandResult cut = Adb({"-s", device.Serial(), "shell", "sleep 97 & sleep 98"}, "", 1500);
  // -1 shows that the tool was cut off and did not finish by itself; otherwise the rest of the
  // test would prove nothing about a closed stream.
  EXPECT_EQ(cut.status, -1);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The kill reaches the device some time after the tool is gone, so the count is polled. Five
  // seconds is far below the 97 seconds of the shorter sleep, so a process that simply ran out
  // cannot pass for a killed one. The background sleep is the one that would survive if the shell
  // alone were killed.
  while (sleepers() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(sleepers(), 0);
}

TEST_F(EmulatorTest, PushAndPullKeepEveryByte) {
  EmulatedDevice& device = StartDevice();
  // The sizes cover a file without content, a single byte, exactly the 64 KiB that one DATA
  // message may hold, and 10 MiB, which needs at least 160 such messages.
  const size_t sizes[] = {0, 1, 64 * 1024, 10 * 1024 * 1024};
  const char* folders[] = {"/data/local/tmp", "/sdcard/Download"};
  for (const char* folder : folders) {
    for (size_t size : sizes) {
      SCOPED_TRACE(std::string(folder) + " " + std::to_string(size));
      // The seed depends on the size, so files of different sizes also differ in their leading
      // bytes and a mix-up between them shows. Size 1, for instance, uses seed 8.
      const std::string data = MakeData(size, uint32_t(size) + 7);
      const std::string local = TempPath() + "/up-" + std::to_string(size);
      const std::string remote = std::string(folder) + "/file-" + std::to_string(size);
      WriteFileBytes(local, data);
      ::chmod(local.c_str(), 0640);
      // A fixed time in the past cannot be confused with the moment at which the device writes the
      // file.
      timespec times[2] = {{1500000001, 0}, {1500000001, 0}};
      ::utimensat(AT_FDCWD, local.c_str(), times, 0);

      CommandResult push = Adb({"-s", device.Serial(), "push", local, remote});
      // The read-back below makes sense only after a successful push, so a failure here ends the
      // whole test, including the remaining sizes and folders.
      ASSERT_EQ(push.status, 0) << push.output;
      const std::string stored = ReadFileBytes(device.HostPath(remote));
      EXPECT_EQ(Fnv64(stored), Fnv64(data));
      EXPECT_EQ(stored.size(), size);
      struct stat st {};
      ASSERT_EQ(::stat(device.HostPath(remote).c_str(), &st), 0);
      EXPECT_EQ(st.st_mtime, 1500000001);  // DONE carries the time
      // The local file has 0640, and the owner's 6 spread to group and other gives 0666. The mode
      // is not compared under /sdcard, where external storage shows its own permissions, as
      // ExternalStorageOpensEveryFileToTheShellUser checks.
      if (std::string(folder) == "/data/local/tmp") {
        // Permission bits only, the owner's copied to group and other.
        EXPECT_EQ(st.st_mode & 07777, 0666u);
        EXPECT_EQ(st.st_uid, 2000u);
      }

      // The copy goes to a new local name, so the comparison cannot succeed on the file that was
      // pushed.
      const std::string back = TempPath() + "/down-" + std::to_string(size);
      CommandResult pull = Adb({"-s", device.Serial(), "pull", remote, back});
      ASSERT_EQ(pull.status, 0) << pull.output;
      EXPECT_EQ(Fnv64(ReadFileBytes(back)), Fnv64(data));
    }
  }
  std::vector<std::string> sync = device.LogEntries("sync");
  // The mode travels in decimal together with the file type: 0100000 + 0640 octal is 32768 + 416 =
  // 33184.
  EXPECT_THAT(sync, Contains("SEND /sdcard/Download/file-1,33184"));
  EXPECT_THAT(sync, Contains("RECV /data/local/tmp/file-65536"));
  // STA2 in the log confirms that the tool acted on the stat_v2 feature instead of using the older
  // STAT.
  EXPECT_THAT(sync, Contains("STA2 /data/local/tmp/file-0"));
}

TEST_F(EmulatorTest, ExternalStorageOpensEveryFileToTheShellUser) {
  EmulatedDevice& device = StartDevice();
  const std::string file = device.HostPath("/sdcard/private.txt");
  WriteFileBytes(file, "made by root\n");
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  // Owner root with mode 0600 would lock out uid 2000 on an ordinary file system, so a successful
  // read below has to come from the rules of external storage. Changing the owner needs a test
  // process with the rights to do so.
  ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);

  EXPECT_EQ(Adb({"-s", device.Serial(), "shell", "cat /sdcard/private.txt"}).output,
            "made by root\n");
  // The answer differs from what was just set: the file reads as 0660 and the folder as 0771, both
  // with group sdcard_rw. The shell user belongs to that group (1015 in the id test), which gives
  // it read and write access.
  EXPECT_EQ(Adb({"-s", device.Serial(), "shell", "stat -c '%A %U %G' /sdcard/private.txt /sdcard"})
                .output,
            "-rw-rw---- root sdcard_rw\ndrwxrwx--x root sdcard_rw\n");
  const std::string back = TempPath() + "/private.txt";
  CommandResult pull = Adb({"-s", device.Serial(), "pull", "/sdcard/private.txt", back});
  ASSERT_EQ(pull.status, 0) << pull.output;
  EXPECT_EQ(ReadFileBytes(back), "made by root\n");
  // Creating a file is a separate right from reading one: here the write permission of the folder
  // counts, again granted through the group.
  EXPECT_EQ(Adb({"-s", device.Serial(), "shell", "echo x > /sdcard/new.txt && cat /sdcard/new.txt"})
                .output,
            "x\n");
}

// One row per profile. The name serves as the trace text of a failure, and expected is searched
// for within the output, so it need not be the full answer.
struct ProfileCase {
  const char* name;
  std::vector<std::string> settings;
  const char* command;
  const char* expected;
};

TEST_F(EmulatorTest, ProfilesGiveTheirDistinguishingAnswers) {
  // The brackets make an empty value visible: "[]" appears only if nothing stands between them.
  // The two system rows run the same touch and differ in the reason for the refusal: the mount in
  // one, the missing rights of the shell user in the other.
  const ProfileCase cases[] = {
      {"external storage variable unset", {"extenv=unset"}, "echo \"[$EXTERNAL_STORAGE]\"", "[]\n"},
      {"read-only system",
       {"system=ro"},
       "touch /system/new 2>&1; echo $?",
       "Read-only file system"},
      {"read-write system", {}, "touch /system/new 2>&1", "Permission denied"},
  };
  for (const ProfileCase& c : cases) {
    SCOPED_TRACE(c.name);
    EmulatedDevice& device = StartDevice(SpecWith(c.settings));
    EXPECT_THAT(Adb({"-s", device.Serial(), "shell", c.command}).output, HasSubstr(c.expected));
  }
}

TEST_F(EmulatorTest, ReadOnlySystemRefusesPushes) {
  // With sync=root the daemon does not lack permission, so the read-only mount is left as the
  // reason for the failed push.
  EmulatedDevice& device = StartDevice(DeviceOptions().Set("system=ro").Set("sync=root"));
  const std::string local = TempPath() + "/f";
  WriteFileBytes(local, "x");
  CommandResult push = Adb({"-s", device.Serial(), "push", local, "/system/f"});
  EXPECT_NE(push.status, 0);
  EXPECT_THAT(push.output, HasSubstr("Read-only file system"));
}

TEST_F(EmulatorTest, SyncHasTheShellUsersRightsUnlessTheDaemonIsRoot) {
  // Runs the same pull against two daemons that differ in this one setting.
  for (bool as_root : {false, true}) {
    SCOPED_TRACE(as_root ? "root daemon" : "shell user");
    EmulatedDevice& device =
        StartDevice(DeviceOptions().Set(as_root ? "sync=root" : "sync=normal"));
    const std::string secret = device.HostPath("/data/local/secret");
    WriteFileBytes(secret, "root only");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    // The flag becomes 0 or 1 in the name, so the second round cannot read a file left by the
    // first.
    const std::string back = TempPath() + "/secret-" + std::to_string(as_root);
    CommandResult pull = Adb({"-s", device.Serial(), "pull", "/data/local/secret", back});
    if (as_root) {
      EXPECT_EQ(pull.status, 0) << pull.output;
      EXPECT_EQ(ReadFileBytes(back), "root only");
    } else {
      EXPECT_NE(pull.status, 0);
      EXPECT_THAT(pull.output, HasSubstr("Permission denied"));
    }
  }
}

TEST_F(EmulatorTest, OldDaemonAnswersSta2WithFailAndCloses) {
  EmulatedDevice& old_device = StartDevice(DeviceOptions().Preset("olddaemon"));
  EmulatedDevice& device = StartDevice();
  EXPECT_THAT(Adb({"-s", old_device.Serial(), "features"}).output, Not(HasSubstr("stat_v2")));

  // Talks to the sync service directly, because the tool would not send STA2 to a device that does
  // not advertise stat_v2.
  AdbConnection old_sync;
  ASSERT_TRUE(old_sync.OpenService(old_device.Serial(), "sync:")) << old_sync.LastFail();
  ASSERT_TRUE(old_sync.Write(SyncPacket("STA2", "/sdcard")));
  // A FAIL reply starts with eight bytes, the id and the length of the message; the second read
  // takes exactly that many.
  std::string reply = old_sync.Read(8);
  ASSERT_EQ(reply.size(), 8u);
  EXPECT_EQ(reply.substr(0, 4), "FAIL");
  // The number is the request id read as a little-endian word: the bytes S T A 2 are 53 54 41 32,
  // which gives 32415453.
  EXPECT_EQ(old_sync.Read(ReadLe32(reply, 4)), "unknown command 32415453");
  EXPECT_TRUE(old_sync.ClosedWithin(5000));

  // STAT still answers there, and the current daemon answers STA2.
  AdbConnection stat_sync;
  ASSERT_TRUE(stat_sync.OpenService(old_device.Serial(), "sync:"));
  ASSERT_TRUE(stat_sync.Write(SyncPacket("STAT", "/sdcard")));
  // The STAT reply has a fixed size of four words: id, mode, size and time. The mode is therefore
  // at offset 4.
  std::string stat = stat_sync.Read(16);
  ASSERT_EQ(stat.size(), 16u);
  EXPECT_EQ(stat.substr(0, 4), "STAT");
  EXPECT_EQ(ReadLe32(stat, 4), uint32_t(S_IFDIR | 0771));

  AdbConnection sync;
  ASSERT_TRUE(sync.OpenService(device.Serial(), "sync:"));
  ASSERT_TRUE(sync.Write(SyncPacket("STA2", "/sdcard")));
  std::string stat2 = sync.Read(72);
  ASSERT_EQ(stat2.size(), 72u);
  EXPECT_EQ(stat2.substr(0, 4), "STA2");
  EXPECT_EQ(ReadLe32(stat2, 4), 0u);
  // The mode follows the id, the error word and the 8-byte device and inode numbers: 4 + 4 + 8 + 8
  // = 24. The error word at offset 4 has to be zero for the other fields to mean anything.
  EXPECT_EQ(ReadLe32(stat2, 24), uint32_t(S_IFDIR | 0771));
}

TEST_F(EmulatorTest, SyncSendFollowsTheDaemonsRules) {
  EmulatedDevice& device = StartDevice();
  AdbConnection sync;
  ASSERT_TRUE(sync.OpenService(device.Serial(), "sync:"));
  // Takes one complete reply from the stream and returns id and message joined, so OKAY with
  // length 0 gives just "OKAY". Replies come in the order of the requests, so it must be called
  // once for each expected status; a skipped call would shift the later reads.
  auto status = [&] {
    std::string reply = sync.Read(8);
    if (reply.size() < 8) return std::string("(closed)");
    return reply.substr(0, 4) + sync.Read(ReadLe32(reply, 4));
  };

  // The mode follows the last comma; missing folders are made; DONE's value
  // is the time. The request comes one byte per message.
  const std::string request = SyncPacket("SEND", "/data/local/tmp/a,b/c/d,e.txt,0640");
  // The pause makes it likely that the bytes arrive as separate messages, so the daemon has to
  // collect the header and the path across many reads.
  for (char c : request) {
    ASSERT_TRUE(sync.Write(std::string(1, c)));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(sync.Write(SyncPacket("DATA", "hello") + "DONE" + Le32(1400000000)));
  EXPECT_EQ(status(), "OKAY");
  const std::string stored = device.HostPath("/data/local/tmp/a,b/c/d,e.txt");
  EXPECT_EQ(ReadFileBytes(stored), "hello");
  struct stat st {};
  ASSERT_EQ(::stat(stored.c_str(), &st), 0);
  // The leading zero makes 0640 octal, and the owner's 6 is copied to give 0666. Read as decimal,
  // 640 would be 01200 octal and end as 0222.
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  EXPECT_EQ(st.st_mtime, 1400000000);

  // A link at the target is replaced, not followed. Two requests in one
  // message are both answered.
  const std::string kept = device.HostPath("/data/local/tmp/kept");
  WriteFileBytes(kept, "kept");
  // The link text is a path as the device sees it, while the link itself is created through the
  // host path. If SEND followed the link, "kept" would be overwritten with "new".
  ASSERT_EQ(::symlink("/data/local/tmp/kept", device.HostPath("/data/local/tmp/link").c_str()), 0);
  ASSERT_TRUE(sync.Write(SyncPacket("SEND", "/data/local/tmp/link,33188") +
                         SyncPacket("DATA", "new") + "DONE" + Le32(1400000000) +
                         SyncPacket("STAT", "/data/local/tmp/link")));
  EXPECT_EQ(status(), "OKAY");
  std::string stat_reply = sync.Read(16);
  ASSERT_EQ(stat_reply.size(), 16u);
  EXPECT_EQ(ReadLe32(stat_reply, 4) & S_IFMT, uint32_t(S_IFREG));
  EXPECT_EQ(ReadFileBytes(kept), "kept");

  // DATA above 64 KiB is refused and the partial file removed.
  ASSERT_TRUE(sync.Write(SyncPacket("SEND", "/data/local/tmp/big,33188") +
                         SyncPacket("DATA", "start") +
                         SyncPacket("DATA", std::string(65537, 'x'))));
  // The limit is 65536 bytes, and this message has one more. The small DATA before it was
  // accepted, so there is a partial file to remove; its absence is checked after the stream has
  // closed.
  EXPECT_EQ(status(), "FAILoversize data message");
  EXPECT_TRUE(sync.ClosedWithin(5000));
  EXPECT_NE(::access(device.HostPath("/data/local/tmp/big").c_str(), F_OK), 0);

  // A file that cannot be made fails at once; DATA up to DONE is dropped and
  // the stream ends.
  AdbConnection refused;
  ASSERT_TRUE(refused.OpenService(device.Serial(), "sync:"));
  // The FAIL is read before any DATA is sent, which shows that the daemon answers when it tries to
  // create the file and does not wait for DONE.
  ASSERT_TRUE(refused.Write(SyncPacket("SEND", "/data/nope,33188")));
  std::string fail = refused.Read(8);
  ASSERT_EQ(fail.size(), 8u);
  EXPECT_EQ(fail.substr(0, 4) + refused.Read(ReadLe32(fail, 4)),
            "FAILcouldn't create file: Permission denied");
  ASSERT_TRUE(refused.Write(SyncPacket("DATA", std::string(1000, 'y')) + "DONE" + Le32(0)));
  EXPECT_TRUE(refused.ClosedWithin(5000));

  std::vector<std::string> log = device.LogEntries("sync");
  EXPECT_THAT(log, Contains("SEND /data/local/tmp/a,b/c/d,e.txt,0640"));
  EXPECT_THAT(log, Contains("SEND /data/nope,33188"));
}

TEST_F(EmulatorTest, UnauthorizedDeviceNeverAccepts) {
  // This device does not reach the usual "device" state, so the start has to wait for
  // "unauthorized" instead.
  EmulatedDevice& device =
      StartDevice(DeviceOptions().Set("auth=unauthorized").WaitFor("unauthorized"));
  CommandResult shell = Adb({"-s", device.Serial(), "shell", "echo hi"});
  EXPECT_NE(shell.status, 0);
  EXPECT_THAT(shell.output, HasSubstr("unauthorized"));
  // Leaves time for a late acceptance to show up before the state is looked at again.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(WaitForState(device.Serial(), "unauthorized", 100));
  EXPECT_THAT(device.LogEntries("event"), Contains("auth key offered"));
  // The empty service log shows that the shell request was turned down before it reached the
  // device, although a key had been offered to it.
  EXPECT_TRUE(device.LogEntries("service").empty());
}

// The offsets stand in the order of the header, red, blue, green and alpha, and the rows below
// fill them by position. Swapping blue and green here would silently change the meaning of the
// table.
struct FramebufferCase {
  int version;
  int bpp;
  const char* order;
  uint32_t red_offset, blue_offset, green_offset, alpha_offset, alpha_length;
};

TEST_F(EmulatorTest, FramebufferHeadersAndPixels) {
  const FramebufferCase cases[] = {
      {1, 32, "rgba", 0, 16, 8, 24, 8}, {2, 32, "bgra", 16, 0, 8, 24, 8},
      {1, 32, "argb", 8, 24, 16, 0, 8}, {2, 32, "abgr", 24, 8, 16, 0, 8},
      {1, 24, "rgba", 0, 16, 8, 24, 0}, {2, 16, "rgba", 11, 0, 5, 0, 0},
  };
  // All devices are started first, and the pointers run parallel to cases. They have to stay valid
  // while further devices are added, so StartDevice must not move the ones it has already
  // returned.
  std::vector<EmulatedDevice*> devices;
  for (const FramebufferCase& c : cases) {
    devices.push_back(&StartDevice(DeviceOptions()
                                       .Set("fbversion=" + std::to_string(c.version))
                                       .Set("fb=" + std::to_string(c.bpp))
                                       .Set(std::string("fborder=") + c.order)
                                       .Set("fbwidth=8")
                                       .Set("fbheight=4")));
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const FramebufferCase& c = cases[i];
    SCOPED_TRACE(std::to_string(c.version) + "/" + std::to_string(c.bpp) + "/" + c.order);
    AdbConnection fb;
    ASSERT_TRUE(fb.OpenService(devices[i]->Serial(), "framebuffer:"));
    std::string data = fb.ReadToClose(5000);
    // Version 1 has 13 words: version, depth, size, width, height and an offset and length for
    // four channels. Version 2 has one more word after the depth, which makes 56 bytes.
    const size_t header = c.version == 1 ? 52 : 56;
    const size_t pixels = 8 * 4 * size_t(c.bpp / 8);
    ASSERT_EQ(data.size(), header + pixels);
    size_t at = 4;
    EXPECT_EQ(ReadLe32(data, 0), uint32_t(c.version));
    EXPECT_EQ(ReadLe32(data, at), uint32_t(c.bpp));
    // Steps over the depth, and in version 2 over the extra word as well, so that the remaining
    // offsets are the same for both versions.
    at += c.version == 1 ? 4 : 8;
    EXPECT_EQ(ReadLe32(data, at), pixels);
    EXPECT_EQ(ReadLe32(data, at + 4), 8u);
    EXPECT_EQ(ReadLe32(data, at + 8), 4u);
    EXPECT_EQ(ReadLe32(data, at + 12), c.red_offset);
    EXPECT_EQ(ReadLe32(data, at + 20), c.blue_offset);
    EXPECT_EQ(ReadLe32(data, at + 28), c.green_offset);
    EXPECT_EQ(ReadLe32(data, at + 36), c.alpha_offset);
    EXPECT_EQ(ReadLe32(data, at + 40), c.alpha_length);
    // The first pixel is red: its red bits are all set, the others clear.
    uint32_t first = 0;
    // Puts the pixel together with its first byte lowest. Red in the 16-bit format is stored as 00
    // f8 and becomes 0xf800; shifted right by 11 it gives 31, all five red bits.
    for (int b = c.bpp / 8 - 1; b >= 0; --b)
      first = (first << 8) | uint8_t(data[header + size_t(b)]);
    const uint32_t red_length = c.bpp == 16 ? 5 : 8;
    const uint32_t green_length = c.bpp == 16 ? 6 : 8;
    EXPECT_EQ((first >> c.red_offset) & ((1u << red_length) - 1), (1u << red_length) - 1);
    EXPECT_EQ((first >> c.green_offset) & ((1u << green_length) - 1), 0u);
    EXPECT_EQ((first >> c.blue_offset) & ((1u << red_length) - 1), 0u);
  }
}

TEST_F(EmulatorTest, BackupStreamsAndRestoreRecords) {
  EmulatedDevice& device = StartDevice();
  EmulatedDevice& declined = StartDevice(DeviceOptions().Set("backup=declined"));
  EmulatedDevice& never = StartDevice(DeviceOptions().Set("backup=never"));

  const std::string file = TempPath() + "/backup.ab";
  CommandResult backup = Adb({"-s", device.Serial(), "backup", "-f", file, "-all"});
  ASSERT_EQ(backup.status, 0) << backup.output;
  const std::string stream = ReadFileBytes(file);
  // rfind with start 0 can match only at the beginning, so this is a prefix test. The header lines
  // are the magic text, the format version, the compression flag and the encryption.
  EXPECT_EQ(stream.rfind("ANDROID BACKUP\n5\n0\nnone\n", 0), 0u);
  EXPECT_GT(stream.size(), 300000u);
  EXPECT_THAT(device.LogEntries("service"), Contains(HasSubstr("backup:")));

  // The device ends the restore itself once the backup is complete.
  AdbConnection restore;
  ASSERT_TRUE(restore.OpenService(device.Serial(), "restore:"));
  // Sends the very stream that the backup produced and does not close the connection afterwards;
  // the device has to recognize the end from the content.
  ASSERT_TRUE(restore.Write(stream));
  EXPECT_TRUE(restore.ClosedWithin(10000));
  EXPECT_EQ(device.Record("restore-1.ab"), stream);
  EXPECT_EQ(device.Record("restore.log"),
            "restore-1.ab " + std::to_string(stream.size()) + " complete\n");

  const std::string empty = TempPath() + "/declined.ab";
  // A declined backup is no error for the tool: it exits with 0 and leaves an empty file, so the
  // status alone does not reveal it.
  EXPECT_EQ(Adb({"-s", declined.Serial(), "backup", "-f", empty, "-all"}).status, 0);
  EXPECT_EQ(ReadFileBytes(empty), "");

  AdbConnection waiting;
  ASSERT_TRUE(waiting.OpenService(never.Serial(), "backup:-all"));
  // The unanswered confirmation keeps the stream open, unlike the declined one, which ends at
  // once.
  EXPECT_FALSE(waiting.ClosedWithin(500));
}

TEST_F(EmulatorTest, RebootDropsTheDeviceAndTheServerGetsItBack) {
  EmulatedDevice& emulator = StartDevice(DeviceOptions().Emulator());
  EmulatedDevice& network = StartDevice();
  EXPECT_EQ(Adb({"-s", emulator.Serial(), "reboot"}).status, 0);
  EXPECT_EQ(Adb({"-s", network.Serial(), "reboot", "bootloader"}).status, 0);
  EXPECT_THAT(emulator.LogEntries("service"), Contains("reboot:"));
  EXPECT_THAT(network.LogEntries("event"), Contains("reboot bootloader"));
  // Both drop out of the "device" state first.
  auto state_of = [&](const std::string& serial) {
    std::string devices = HostDevices();
    size_t at = devices.find(serial + "\t");
    if (at == std::string::npos) return std::string();
    size_t end = devices.find('\n', at);
    return devices.substr(at + serial.size() + 1, end - at - serial.size() - 1);
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Without this wait, WaitForState could see the old "device" entry from before the reboot and
  // succeed too early. A serial missing from the list counts as dropped too, because state_of
  // returns an empty string for it.
  while ((state_of(emulator.Serial()) == "device" || state_of(network.Serial()) == "device") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(state_of(network.Serial()), "device");
  EXPECT_TRUE(WaitForState(emulator.Serial(), "device", 20000)) << HostDevices();
  // The server retries a network device on its own schedule (about 10 s).
  EXPECT_TRUE(WaitForState(network.Serial(), "device", 30000)) << HostDevices();
  EXPECT_EQ(Adb({"-s", network.Serial(), "shell", "echo back"}).output, "back\n");
  EXPECT_THAT(network.LogEntries("event"), Contains("boot after reboot"));
}

TEST_F(EmulatorTest, ConnectByTheToolRegistersANetworkDevice) {
  EmulatedDevice& device = StartDevice(DeviceOptions().Unregistered());
  // The device is running, but the server does not know it until the tool connects.
  EXPECT_EQ(HostDevices(), "");
  CommandResult connect = Adb({"connect", "127.0.0.1:" + std::to_string(device.Port())});
  EXPECT_THAT(connect.output, HasSubstr("connected to 127.0.0.1:7001"));
  EXPECT_TRUE(WaitForState(device.Serial(), "device"));
}

class FakeAdbServerTest : public AdbNamespaceFixture {};

TEST_F(FakeAdbServerTest, ScriptedRepliesForErrorPaths) {
  // Each "conn" block serves one connection, in the order in which they are opened, so the four
  // connections below must keep the sequence of the script.
  const std::string log = StartFakeServer(
      "conn\n"
      "request host:transport:abc\n"
      "fail device 'abc' not found\n"
      "conn\n"
      "request\n"
      "split 1 100\n"
      "okay\n"
      "conn\n"
      "request\n"
      "close\n"
      "conn\n"
      "request\n"
      "stall\n");

  AdbConnection failing;
  EXPECT_FALSE(failing.Request("host:transport:abc"));
  EXPECT_EQ(failing.LastFail(), "device 'abc' not found");

  AdbConnection split;
  // The request is written by hand with its length as four hex digits: 000c is 12, the length of
  // "host:devices".
  ASSERT_TRUE(split.Write("000chost:devices"));
  std::string first = split.Read(1, 5000);
  EXPECT_EQ(first, "O");
  EXPECT_EQ(split.Read(3, 20), "");  // the next segment comes 100 ms later
  EXPECT_EQ(first + split.Read(3, 5000), "OKAY");

  AdbConnection early;
  ASSERT_TRUE(early.Write("0009host:kill"));
  EXPECT_TRUE(early.ClosedWithin(5000));

  AdbConnection stalled;
  ASSERT_TRUE(stalled.Write("000chost:version"));
  EXPECT_FALSE(stalled.ClosedWithin(300));
  EXPECT_EQ(stalled.Read(4, 100), "");
  // The stall lasts until the client goes away, so this close is what lets the server write its
  // "until close" entry. The short sleep after it gives the server time to do so.
  stalled.Close();

  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string text = ReadFileBytes(log);
  EXPECT_THAT(text, HasSubstr("1 request host:transport:abc"));
  EXPECT_THAT(text, HasSubstr("2 request host:devices"));
  EXPECT_THAT(text, HasSubstr("3 request host:kill"));
  EXPECT_THAT(text, HasSubstr("4 stall 0 bytes until close"));
}

}  // namespace
}  // namespace quilltest
