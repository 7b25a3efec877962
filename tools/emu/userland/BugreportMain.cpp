// bugreport: prints a dumpstate-style report (header, build, the canned
// system and kernel logs and a long service dump) to standard output. With
// the profile key bugreport=slow it first stays silent for longer than the
// ten seconds a reader waits for output (bugreportdelay seconds, 12 by
// default), as a real device gathering its report does.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "DeviceEnv.h"

using namespace emu;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const Profile& profile = Profile::Get();
  // The first record is written before the optional delay and the report, so a run that is killed
  // while it waits still leaves a trace. The second one near the end adds the size.
  Record("bugreport", RecordText(args, "started"));
  if (profile.Is("bugreport", "slow", "normal")) {
    long delay = std::atol(profile.Value("bugreportdelay", "12").c_str());
    // sleep returns the seconds still left when a signal cuts it short, so the loop sleeps again
    // until the whole delay has passed. atol turns text that is no number into 0, and zero or a
    // negative delay skips the loop.
    for (long left = delay; left > 0;) left = static_cast<long>(sleep(static_cast<unsigned>(left)));
  }
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::string model = profile.Value("model", "Quill_Emulator");
  std::string device = profile.Value("device", "quill_x86_64");
  std::string name = profile.Value("name", "quill_emu");
  std::string out;
  out += "========================================================\n";
  out += std::string("== dumpstate: ") + stamp + "\n";
  out += "========================================================\n\n";
  out += "Build: " + name + "-userdebug 11 RQ1A.210105.003 7005430 test-keys\n";
  out += "Build fingerprint: 'quill/" + name + "/" + device +
         ":11/RQ1A.210105.003/7005430:userdebug/test-keys'\n";
  out += "Bootloader: unknown\nRadio: unknown\nNetwork: (unknown)\n";
  out += "Kernel: Linux version 5.4.61-android11 (builder@quill) #1 SMP PREEMPT\n";
  out += "Command line: androidboot.hardware=" + device + "\n\n";
  out += "------ UPTIME (uptime) ------\n up 0 days, 1:23, load average: 0.10, 0.05, 0.01\n\n";
  out += "------ SYSTEM PROPERTIES ------\n";
  out += "[ro.product.model]: [" + model + "]\n[ro.product.device]: [" + device + "]\n";
  out += "[ro.product.name]: [" + name + "]\n[ro.build.version.release]: [11]\n\n";
  out += "------ SYSTEM LOG (logcat -v threadtime -v printable -d *:v) ------\n";
  std::string log = ReadFile(std::string(kContentDir) + "/logcat.txt").value_or(std::string());
  for (const std::string& line : Split(log, '\n')) {
    std::vector<std::string> f = Split(line, '\t');
    // The code uses fields 1 to 6, so a shorter row would be read past its end. This also drops
    // the empty piece Split returns after the last newline and the single one it returns for a
    // missing log.
    if (f.size() < 7) continue;
    char head[64];
    // Only the short columns go through the fixed buffer, where snprintf cuts them at 63
    // characters. The last two fields are appended to the string directly and keep their full
    // length.
    std::snprintf(head, sizeof head, "%s %5s %5s %s ", f[1].c_str(), f[2].c_str(), f[3].c_str(),
                  f[4].c_str());
    out += head + f[5] + ": " + f[6] + "\n";
  }
  out += "\n------ KERNEL LOG (dmesg) ------\n";
  std::string kernel = ReadFile(std::string(kContentDir) + "/dmesg.txt").value_or(std::string());
  // A level prefix is cut off, so "<6>[ 0.0] x" becomes "[ 0.0] x". With "<" but no ">", find
  // gives npos, npos + 1 wraps to 0 and the line stays whole.
  for (const std::string& line : Split(kernel, '\n'))
    if (!line.empty()) out += (line[0] == '<' ? line.substr(line.find('>') + 1) : line) + "\n";
  out += "\n------ DUMPSYS (/system/bin/dumpsys) ------\n";
  for (int i = 0; i < 1500; ++i) {
    char row[160];
    // The numbers depend on i alone, so the dump is the same in each run. The product is formed
    // before the remainder: row 1499 has 10493 % 9000 = 1493, hence pid 2493.
    std::snprintf(
        row, sizeof row,
        "  Service %04d: com.android.server.Service%04d state=RUNNING pid=%d uptime=%ds\n", i, i,
        1000 + i * 7 % 9000, i * 13 % 86400);
    out += row;
  }
  out += "\n------ 0.412s was the duration of 'DUMPSYS' ------\n";
  out += "========================================================\n";
  out += "== Obtaining statistics\n== dumpstate: done (id 1)\n";
  out += "========================================================\n";
  Out(out);
  Record("bugreport", RecordText(args, std::to_string(out.size()) + " bytes"));
  return 0;
}
