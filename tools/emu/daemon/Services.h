// The device's services, each run on its own thread with its stream: the
// shell (raw or on a pty), the file sync protocol, the framebuffer, backup
// and restore. Part of adbemu.
#pragma once

#include <string>

namespace emu {

class Device;
class Stream;

// "shell:COMMAND": the command through /system/bin/sh -c as the shell user,
// output and errors merged; an empty command is an interactive login shell
// on a pty. A close from the host kills the shell's process group.
void RunShell(Device& device, Stream& stream, const std::string& command);

// "sync:": STAT, STA2, LST2, LIST, RECV, SEND (DATA, DONE) and QUIT, with
// the shell user's rights (the device's root in the "sync=root" profile).
void RunSync(Device& device, Stream& stream);

// "framebuffer:": a version 1 or 2 header and a test picture in the
// profile's pixel format.
void RunFramebuffer(Device& device, Stream& stream);

// "backup:ARGS": an "ANDROID BACKUP" stream, or nothing for the declined
// profile, or a stream that never confirms.
void RunBackup(Device& device, Stream& stream, const std::string& arguments);

// "restore:": records what the host sends under emu/records/.
void RunRestore(Device& device, Stream& stream);

}  // namespace emu
