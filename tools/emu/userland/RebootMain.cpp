// reboot: records the request ("reboot", "reboot recovery", "reboot -p" for
// power off) in /emu/records/reboot.log; the device's daemon decides what a
// reboot does to the connection. As on a device, the shell user may ask.
#include "DeviceEnv.h"

using namespace emu;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string mode;
  bool power_off = BaseName(argv[0]) == "poweroff";
  for (const std::string& a : args) {
    if (a == "-p")
      power_off = true;
    else if (a == "-f" || a == "-n")
      continue;
    else if (!a.empty() && a[0] == '-') {
      Err("reboot: Unknown option '" + a + "'\n");
      return 1;
    } else {
      mode = a;
    }
  }
  Record("reboot",
         power_off ? std::string("poweroff") : ("reboot" + (mode.empty() ? "" : " " + mode)));
  return 0;
}
