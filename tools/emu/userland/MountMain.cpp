// mount of /system/bin.
#include "MountTool.h"

int main(int argc, char** argv) {
  return emu::RunMount(false, std::vector<std::string>(argv + 1, argv + argc));
}
