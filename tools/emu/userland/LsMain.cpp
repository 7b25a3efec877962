// ls of /system/bin: the format of the profile key "ls".
#include "ListFiles.h"

int main(int argc, char** argv) {
  return emu::RunLs(emu::LsDialectOfProfile(), std::vector<std::string>(argv + 1, argv + argc));
}
