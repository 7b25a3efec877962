// dmesg: prints the device's canned kernel log (/emu/content/dmesg.txt, one
// "<level>[ seconds] text" line each). Reading needs root when the profile
// says dmesg=root (the kernel's dmesg_restrict); clearing (-c, -C) always
// needs root, as it needs CAP_SYSLOG on a device. A clear lasts for the rest
// of the device's life.
#include <unistd.h>

#include "DeviceEnv.h"

using namespace emu;

namespace {

const char* kClearedFile = "/emu/state/dmesg-cleared";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool clear_after = false, clear_only = false, raw = false, no_time = false;
  for (const std::string& a : args) {
    if (a.size() < 2 || a[0] != '-') {
      Err("dmesg: Unknown option '" + a + "'\n");
      return 1;
    }
    for (size_t i = 1; i < a.size(); ++i) {
      switch (a[i]) {
        case 'c':
          clear_after = true;
          break;
        case 'C':
          clear_only = true;
          break;
        case 'r':
          raw = true;
          break;
        case 't':
          no_time = true;
          break;
        case 'S':
        case 'w':
          break;
        default:
          Err(std::string("dmesg: Unknown option '") + a[i] + "' (see \"dmesg --help\")\n");
          return 1;
      }
    }
  }
  bool root = getuid() == 0 || geteuid() == 0;
  bool needs_root = clear_after || clear_only || Profile::Get().Is("dmesg", "root", "user");
  if (needs_root && !root) {
    Err("dmesg: klogctl: Operation not permitted\n");
    Record("dmesg", RecordText(args, "denied"));
    return 1;
  }
  std::string out;
  auto cleared = ReadFile(kClearedFile);
  bool empty = cleared && !Trim(*cleared).empty();
  if (!clear_only && !empty) {
    std::string text = ReadFile(std::string(kContentDir) + "/dmesg.txt").value_or(std::string());
    for (const std::string& line : Split(text, '\n')) {
      if (line.empty()) continue;
      std::string shown = line;
      if (!raw && shown[0] == '<') shown = shown.substr(shown.find('>') + 1);
      if (no_time && shown.find('[') != std::string::npos && shown.find(']') != std::string::npos) {
        size_t close = shown.find(']');
        size_t open = shown.find('[');
        if (open < close) shown = shown.substr(0, open) + Trim(shown.substr(close + 1));
      }
      out += shown + "\n";
    }
  }
  Out(out);
  if (clear_after || clear_only) WriteFile(kClearedFile, "1\n", 0666);
  Record("dmesg", RecordText(args, (clear_after || clear_only) ? "cleared" : "printed"));
  return 0;
}
