// The one way the plug-in writes a local file that may already exist (a
// pull, and the files of the virtual folders): the content goes to a new
// hidden temporary in the target's folder and replaces the target by one
// rename only once it is complete, so a failed, cancelled or interrupted
// write leaves an existing file byte for byte as it was. Unit LocalReplace.
//
// The temporary is made exclusively (O_CREAT | O_EXCL | O_NOFOLLOW) from a
// short base, the folder + "/.quillfs-", so that it fits wherever the target's
// name does (a 255-byte name included), with mode 0600 while it is written.
// On commit it gets the existing target's permission bits and, where this
// process may keep them, its owner and group (a new file: 0666 minus the
// umask), the time when one was set, fsync when it replaces a file, and is
// renamed over the target, or over the file the target leads to when the
// target is a symbolic link. Every failure and an object dropped without a
// commit delete the temporary; only a process killed while writing can leave
// it behind.
//
// Threads: an object is used by one thread. Never raises but for memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/Object.h"

namespace plugin {

class TLocalReplace : public core::TObject {
 public:
  QUILL_CLASS_NAME(TLocalReplace)

  // The replacement of the local file Target (nothing is made yet).
  explicit TLocalReplace(std::string Target);
  // Deletes the temporary unless it was committed.
  ~TLocalReplace() override;

  // Makes the temporary in the folder of the file Target leads to. False,
  // with errno, when it cannot be made, and at once for a Target the kernel
  // cannot take (a path of more than 4095 bytes, a zero byte, a name of more
  // than 255 bytes: ENAMETOOLONG).
  bool Open();
  // Appends Count bytes to the temporary. False, with errno, when they cannot
  // all be written (the temporary stays until Discard or the end).
  bool Write(const void* Data, size_t Count);
  // The modification and access time (Unix seconds) the file gets on commit.
  void SetTime(int64_t UnixTime) { time_ = UnixTime; }
  // Gives the temporary its mode, owner, group and time, syncs it when it
  // replaces a file, closes it and renames it over the target. False, with
  // errno and the temporary deleted, when any step but the owner fails.
  bool Commit();
  // Deletes the temporary (when there is one).
  void Discard();

  // The file the replacement lands on (Target, or the file a link leads to).
  const std::string& FileName() const { return file_name_; }
  // The temporary's name ("" before Open and after Commit or Discard).
  const std::string& TempName() const { return temp_name_; }
  bool IsOpen() const { return fd_ >= 0; }

 private:
  std::string target_;
  std::string file_name_;
  std::string temp_name_;
  int fd_ = -1;
  std::optional<int64_t> time_;
};

// Writes Data as the whole content of the local file Target through a
// TLocalReplace. False, with errno and Target as it was, on any failure.
bool SaveLocalFile(const std::string& Target, std::string_view Data);

// The process's umask, read without changing it (022 when it cannot be
// read).
uint32_t CurrentUmask();

}  // namespace plugin
