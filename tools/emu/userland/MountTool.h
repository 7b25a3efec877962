// The device's mount: lists the mounts, and flips a mounted folder between
// read-only and read-write ("-o remount,rw /system"). The emulated /system is
// a read-only bind mount, so the flip changes the mount's own read-only flag
// (MS_REMOUNT | MS_BIND), which only root may do.
#pragma once

#include <string>
#include <vector>

namespace emu {

// Runs mount with the arguments after the program name; busybox selects
// busybox's wording of errors and listings. Returns the exit status.
int RunMount(bool busybox, const std::vector<std::string>& args);

}  // namespace emu
