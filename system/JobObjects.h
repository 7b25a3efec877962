// The record of a started child and the job object hook: a program that
// wants to track the children the library starts (to end them with itself)
// installs a TJobObject. System services (the process runner).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "core/Object.h"

namespace sys {

// One started child.
struct TJobItemInfo {
  // The child's process id (0 when none).
  int32_t ProcessID = 0;
  // The PID file of a server started by ExecuteProcessServer; empty otherwise.
  std::string PidFileName;
  // The command that was run.
  std::string CommandLine;
};
using PJobItemInfo = TJobItemInfo*;

// Receives each child that a caller asked to have tracked (AssignToJobObject).
// Nothing in the library installs one.
class TJobObject : public core::TObject {
 public:
  QUILL_CLASS_NAME(TJobObject)

  TJobObject() = default;
  // Called right after a child was started, on the starting thread (several
  // threads may call it at once).
  virtual void AddProcess(const TJobItemInfo& Info) = 0;
};

// The installed job object, or nullptr (the default). Not owned: whoever
// installs one keeps it alive until it is removed again.
TJobObject* JobObject();
// Installs Value (nullptr removes it); returns the one installed before.
TJobObject* SetJobObject(TJobObject* Value);

}  // namespace sys
