// The device's logs (logcat, dmesg, bugreport), mount on a read-only
// /system, reboot, the busybox wrapper and the plain tools the file manager's
// command ladder runs.
#include <sys/stat.h>

#include <chrono>

#include "tests/tools/DeviceRootTest.h"

using devroot::DeviceRoot;
using devroot::Lines;
using devroot::RunOptions;

namespace {

// Runs the device's tools through DeviceRoot::Shell and compares their exact output, the files
// they write and the record each emulated command leaves in /emu/records. Most tests build a root,
// run a chain of commands in one shell, then index the output by line, so the order of commands
// fixes the expected line numbers. In the chains, ";" goes on after an expected refusal, while
// "&&" lets a closing word appear only if the steps before it worked. Variants of the device come
// from builder arguments, and files persist in a root between runs.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

TEST(DeviceRootLogs, LogcatDumpToFileAndClear) {
  DEVROOT_REQUIRE_ROOT();
  DeviceRoot dev;
  ASSERT_TRUE(dev.ok());
  // With -d the program ends after the dump; the last part of this test shows that it would
  // otherwise keep running.
  auto r = dev.Shell("logcat -v time -f \"/sdcard/0A1B.tmp\" -d");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "") << "with -f nothing goes to the stream";
  std::vector<std::string> lines = Lines(dev.ReadDeviceFile("/sdcard/0A1B.tmp"));
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[0], "--------- beginning of main");
  EXPECT_EQ(lines[1], "03-05 14:07:01.112 I/init(  312): Starting service 'adbd'...");
  // A line is either a buffer marker or an entry. In "I/init(  312): Starting" the " *" takes the
  // blanks that pad the process number.
  const std::string time_format(
      "(--------- beginning of [a-z]+|[0-9][0-9]-[0-9][0-9] "
      "[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\.[0-9]{3} "
      "[VDIWEF]/[^(]+\\( *[0-9]+\\): .*)");
  for (const std::string& line : lines) EXPECT_TRUE(devroot::FullMatch(line, time_format)) << line;
  EXPECT_FALSE(Contains(dev.ReadDeviceFile("/sdcard/0A1B.tmp"), "am_proc_start"))
      << "the events buffer is not in the default dump";

  // Other formats and filters; then clearing empties the log.
  EXPECT_EQ(Lines(dev.Shell("logcat -d -v brief -s quillaide").output).at(1),
            "I/quillaide( 1310): Service created");
  EXPECT_EQ(Lines(dev.Shell("logcat -d").output).at(1),
            "03-05 14:07:01.112   312   312 I init: Starting service 'adbd'...");
  EXPECT_EQ(dev.Shell("logcat -c").output, "");
  // After the clear even the marker line is gone.
  EXPECT_EQ(dev.Shell("logcat -d -v time").output, "");
  std::string records = dev.Records("logcat");
  EXPECT_TRUE(Contains(records, " uid=2000 -v time -f /sdcard/0A1B.tmp -d -> 16 entries\n"))
      << records;
  EXPECT_TRUE(Contains(records, " uid=2000 -c -> cleared\n")) << records;

  // Without -d logcat keeps following the log until it is stopped.
  RunOptions brief;
  // Here the timeout is the expected result, so a short limit keeps the test fast.
  brief.timeout_ms = 300;
  r = dev.Shell("logcat -v time", brief);
  EXPECT_TRUE(r.timed_out);
}

TEST(DeviceRootLogs, DmesgByProfile) {
  DEVROOT_REQUIRE_ROOT();
  DeviceRoot user;
  ASSERT_TRUE(user.ok());
  auto r = user.Shell("dmesg > \"/sdcard/0C.tmp\"");
  EXPECT_EQ(r.output, "");
  // Kept as the reference for the restricted device below, which must give the same text once root
  // reads it.
  std::string log = user.ReadDeviceFile("/sdcard/0C.tmp");
  EXPECT_EQ(Lines(log).at(0), "[    0.000000] Booting Linux on physical CPU 0x0");
  EXPECT_EQ(Lines(log).size(), 12u);
  // Clearing needs root on every device.
  r = user.Shell("dmesg -c");
  EXPECT_EQ(r.output, "dmesg: klogctl: Operation not permitted\n");
  EXPECT_EQ(r.status, 1);

  DeviceRoot restricted({"--preset", "rooted", "--set", "dmesg=root"});
  ASSERT_TRUE(restricted.ok());
  r = restricted.Shell("dmesg > \"/sdcard/0D.tmp\"");
  EXPECT_EQ(r.output, "dmesg: klogctl: Operation not permitted\n");
  // The shell opens the target of the redirection before dmesg runs, so a refused call still
  // leaves an empty file, and the message goes to stderr.
  EXPECT_EQ(restricted.ReadDeviceFile("/sdcard/0D.tmp"), "");
  // Two levels of quoting: the device's shell turns \" into a plain quote, and the shell started
  // by su gets dmesg > "/sdcard/0D.tmp". The redirection is thus done as root.
  r = restricted.Shell("su -c \" dmesg > \\\"/sdcard/0D.tmp\\\"\"");
  EXPECT_EQ(r.output, "") << r.output;
  EXPECT_EQ(restricted.ReadDeviceFile("/sdcard/0D.tmp"), log);
  r = restricted.Shell("su -c \"dmesg -c\" | wc -l; su -c dmesg | wc -l");
  // dmesg -c prints the 12 lines before it clears them, so the second call counts 0.
  EXPECT_EQ(r.output, "12\n0\n");
  std::string records = restricted.Records("dmesg");
  EXPECT_TRUE(Contains(records, " uid=2000 -> denied\n")) << records;
  EXPECT_TRUE(Contains(records, " uid=0 -c -> cleared\n")) << records;
}

TEST(DeviceRootLogs, BugreportNormalAndSlow) {
  DEVROOT_REQUIRE_ROOT();
  DeviceRoot normal;
  ASSERT_TRUE(normal.ok());
  auto r = normal.Shell("bugreport > \"/sdcard/0E.tmp\"");
  EXPECT_EQ(r.output, "");
  std::string report = normal.ReadDeviceFile("/sdcard/0E.tmp");
  // rfind with position 0 tests for a prefix; the report must open with this header.
  EXPECT_EQ(
      report.rfind("========================================================\n== dumpstate: ", 0),
      0u);
  EXPECT_TRUE(Contains(report, "------ SYSTEM LOG (logcat -v threadtime"));
  EXPECT_TRUE(Contains(report, "[    0.000000] Booting Linux on physical CPU 0x0\n"));
  EXPECT_GT(report.size(), 100000u);

  // A slow device stays silent for longer than a reader's ten seconds.
  DeviceRoot slow({"--set", "bugreport=slow"});
  ASSERT_TRUE(slow.ok());
  RunOptions brief;
  // One second shows the silence at the start without sitting through the whole delay, which is
  // checked from the profile as 12 instead.
  brief.timeout_ms = 1000;
  auto start = std::chrono::steady_clock::now();
  r = slow.Shell("bugreport", brief);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.output, "");
  // Guards against a run that ended early for some other reason.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(slow.ProfileValue("bugreportdelay"), "12");
  // With a short delay it finishes after it.
  DeviceRoot quick({"--set", "bugreport=slow", "--set", "bugreportdelay=1"});
  ASSERT_TRUE(quick.ok());
  start = std::chrono::steady_clock::now();
  r = quick.Shell("bugreport | head -c 20");
  // The delay is 1 second, and the bound of 900 ms leaves some slack in the measurement. head
  // passes on just the first 20 characters of the header.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(r.output, "====================");
}

TEST(DeviceRootMount, ReadOnlySystemAndRemount) {
  DEVROOT_REQUIRE_ROOT();
  DeviceRoot dev({"--preset", "rosystem", "--set", "busybox=yes"});
  ASSERT_TRUE(dev.ok());
  RunOptions ro;
  ro.read_only_system = true;
  // One shell run is one mount namespace, so the whole sequence runs in one.
  auto r = dev.Shell(
      "touch /system/x; su -c \"touch /system/x\"; "
      "busybox mount -o remount,rw /system; mount -o remount,rw /system; "
      "su -c \"busybox mount -o remount,rw /system\" && echo remounted; "
      "su -c \"touch /system/x\" && echo written; "
      "su -c \"mount -o remount,ro /system\"; su -c \"busybox rm -f /system/x\"; "
      "busybox mount -o remount,rw rootfs",
      ro);
  EXPECT_EQ(r.output,
            "touch: '/system/x': Read-only file system\n"
            "touch: '/system/x': Read-only file system\n"
            "mount: permission denied (are you root?)\n" +
                Lines(r.output).at(3) + "\n" +
                "remounted\n"
                "written\n"
                "rm: can't remove '/system/x': Read-only file system\n"
                "mount: can't find rootfs in /proc/mounts\n");
  EXPECT_TRUE(
      devroot::FullMatch(Lines(r.output).at(3), "mount: '.*'->'/system': Operation not permitted"))
      << r.output;
  // The uid tells the refused attempt by the shell user from the ones made through su.
  std::string records = dev.Records("mount");
  EXPECT_TRUE(Contains(records, " uid=2000 remount,rw /system -> Operation not permitted\n"));
  EXPECT_TRUE(Contains(records, " uid=0 remount,rw /system -> ok\n"));
  EXPECT_TRUE(Contains(records, " uid=0 remount,ro /system -> ok\n"));
  // mount without arguments lists the mounts.
  EXPECT_TRUE(Contains(dev.Shell("mount", ro).output, " on /system type ")) << records;
}

TEST(DeviceRootShell, RebootsAreRecorded) {
  DEVROOT_REQUIRE_ROOT();
  DeviceRoot dev({"--preset", "rooted"});
  ASSERT_TRUE(dev.ok());
  auto r = dev.Shell("reboot; su -c \"reboot download\"; su -c \"reboot -p\"; reboot recovery");
  EXPECT_EQ(r.output, "");
  // The emulated reboot returns to the shell, so all four commands run and their records stand in
  // the same order. The "-p" form is recorded as poweroff.
  std::vector<std::string> lines = Lines(dev.Records("reboot"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(devroot::FullMatch(lines[0], "[0-9]+ uid=2000 reboot")) << lines[0];
  EXPECT_TRUE(Contains(lines[1], " uid=0 reboot download")) << lines[1];
  EXPECT_TRUE(Contains(lines[2], " uid=0 poweroff")) << lines[2];
  EXPECT_TRUE(Contains(lines[3], " uid=2000 reboot recovery")) << lines[3];
}

TEST(DeviceRootShell, CommandLadderTools) {
  DEVROOT_REQUIRE_ROOT();
  DeviceRoot dev({"--preset", "rooted", "--set", "busybox=yes"});
  ASSERT_TRUE(dev.ok());
  // The busybox rungs, with paths holding blanks, quotes and dollars.
  auto r = dev.Shell(
      "busybox mkdir -p \"/sdcard/a b/c\" && busybox cp -f \"/sdcard/Download/readme.txt\" "
      "\"/sdcard/a b/c/\\$x.txt\" && busybox mv -f \"/sdcard/a b/c/\\$x.txt\" \"/sdcard/a "
      "b/q\\\"t\" "
      "&& busybox chmod \"640\" \"/sdcard/a b/q\\\"t\" && ls -l \"/sdcard/a b\" && "
      "busybox rm -f \"/sdcard/a b/q\\\"t\" && busybox rm -rf \"/sdcard/a b\" && echo done; "
      "ls /sdcard");
  std::vector<std::string> lines = Lines(r.output);
  ASSERT_GE(lines.size(), 4u) << r.output;
  EXPECT_TRUE(devroot::FullMatch(lines[1], "drwx.* shell +shell .* c")) << r.output;
  // Mode 640 reads as rw-r-----, and the 30 is the size of readme.txt carried through the copy and
  // the move.
  EXPECT_TRUE(devroot::FullMatch(lines[2], "-rw-r----- 1 shell shell +30 .* q\"t")) << lines[2];
  EXPECT_EQ(lines[3], "done");
  EXPECT_FALSE(Contains(r.output, "a b\n")) << r.output;
  // The hot reboot's pkill (as pkill -f does, it would match the shell that runs it).
  r = dev.Shell("su -c \"busybox pkill -TERM -f system_server\"");
  EXPECT_EQ(r.output, "");
  std::string records = dev.Records("busybox");
  EXPECT_TRUE(Contains(records, " uid=0 pkill -TERM -f system_server\n")) << records;

  // Owners by Android's names, through su and through the plain tool.
  r = dev.Shell(
      "touch /sdcard/o.txt; busybox chown \"system:sdcard_rw\" /sdcard/o.txt; "
      "su -c \"busybox chown \\\"system:sdcard_rw\\\" \\\"/sdcard/o.txt\\\"\" && "
      "ls -l /sdcard/o.txt; su -c \"chown shell:shell /sdcard/o.txt\" && ls -l /sdcard/o.txt");
  lines = Lines(r.output);
  // The shell user's own chown fails with one line. The other two lines are the listings after
  // root gives the file to system and then back to shell.
  ASSERT_EQ(lines.size(), 3u) << r.output;
  EXPECT_TRUE(Contains(lines[0], "Operation not permitted")) << lines[0];
  EXPECT_TRUE(Contains(lines[1], " system sdcard_rw ")) << lines[1];
  EXPECT_TRUE(Contains(lines[2], " shell shell ")) << lines[2];

  // Without busybox the busybox rung is "not found" and the plain tools run.
  DeviceRoot plain;
  ASSERT_TRUE(plain.ok());
  r = plain.Shell("busybox mkdir -p \"/sdcard/n\"");
  EXPECT_TRUE(Contains(Lines(r.output).at(0), "not found")) << r.output;
  // The last command stands after ";" so it runs in any case. /system is not mounted read-only in
  // this run, so it is the file permissions that refuse the removal.
  r = plain.Shell(
      "mkdir \"/sdcard/n\" && cp \"/sdcard/Download/readme.txt\" \"/sdcard/n/r\" && "
      "mv \"/sdcard/n/r\" \"/sdcard/n/s\" && chmod \"600\" \"/sdcard/n/s\" && "
      "ls -l /sdcard/n && rm \"/sdcard/n/s\" && rm -r \"/sdcard/n\" && echo done; "
      "rm /system/bin/ls");
  lines = Lines(r.output);
  // The total of ls -l, the file s, "done" and the refused rm.
  ASSERT_EQ(lines.size(), 4u) << r.output;
  EXPECT_TRUE(devroot::FullMatch(lines[1], "-rw------- 1 shell shell +30 .* s")) << r.output;
  EXPECT_EQ(lines[2], "done");
  EXPECT_TRUE(Contains(lines[3], "Permission denied")) << lines[3];
}
