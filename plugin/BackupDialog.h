// What the backup and restore dialog and its progress dialog do apart from
// their widgets: the backup argument text, the suggested file name, the
// progress steps and texts, the outcomes' messages, and the transfer itself
// (TBackupProgress) with its worker thread (TProgressThread) and cancel.
// The GTK forms (plugin/GtkDialogs.h) show these. Units BackupFormUnit and
// ProgressFormUnit.
//
// Threads: a TBackupProgress is made, started, cancelled, waited for and
// freed on the main thread; its worker runs the transfer on its own client
// and hands every progress text and the final close to the main thread with
// Synchronize, so the main thread must run a loop that drains the queue
// (the GTK layer's idle source) or wait in WaitFor.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/StringTokens.h"
#include "core/TypesUnit.h"
#include "plugin/ADBLib.h"
#include "system/ThreadTools.h"

namespace plugin {

// The bytes between two changes of the progress text.
constexpr int64_t ProgressStepBytes = 131072;
// The stack of the transfer's worker.
constexpr size_t ProgressStackSize = 4194304;
// The progress dialog's first text.
inline constexpr std::string_view UnlockDeviceText =
    "Now unlock your device and confirm the backup operation";

// The worker's return value.
enum TBackupOutcome : uint32_t {
  boSuccess = 0,
  boFailure = 1,
  boCancelled = 2,
};

// The backup argument text: "-apk" or "-noapk", "-shared" or "-noshared",
// "-system" or "-nosystem", then "-all" when All, otherwise every name of
// Packages in order; joined with ":".
std::string BackupArguments(bool Apk, bool Shared, bool System, bool All,
                            const core::TAnsiStringArray& Packages);
// The suggested backup file name: Now as "yyyy-mm-dd_hhnnss" + ".ab" (the
// serial is handed to the format and not used).
std::string SuggestedBackupName(std::string_view Serial, core::TDateTime Now);
// Whether the progress text changes at Bytes: Bytes div ProgressStepBytes
// differs from LastStep, which then takes the new step.
bool NextProgressStep(int64_t Bytes, int64_t& LastStep);
// "Data transferred: " + Bytes as a size text (MB with two decimals above
// 1048576 bytes, kB above 1024, else bytes).
std::string ProgressText(int64_t Bytes);
// The message box of an outcome: Text "" for boCancelled (no box); Flags
// 64 (information) for success, 16 (error) for failure.
struct TOutcomeMessage {
  std::string_view Text;
  uint32_t Flags = 0;
};
TOutcomeMessage OutcomeMessage(uint32_t Outcome);

class TBackupProgress;

// The transfer's worker: Execute runs the owner's transfer, its return
// value is a TBackupOutcome.
class TProgressThread : public sys::TSafeThread {
 public:
  QUILL_CLASS_NAME(TProgressThread)
  // Suspended, with a stack of ProgressStackSize.
  explicit TProgressThread(TBackupProgress& Owner);

 protected:
  void Execute() override;

 private:
  TBackupProgress& Owner;
};

// One backup (Mode 0: Arguments into FileName) or restore (Mode 1: FileName
// to the device) of the device Serial, on a client and a worker of its own:
// the state of the progress dialog without its widgets. At most one exists
// at a time (BackupProgressCallback finds it).
class TBackupProgress {
 public:
  // Makes the client (serial Serial) and the suspended worker.
  TBackupProgress(int32_t Mode, std::string Arguments, std::string FileName, std::string Serial);
  // Waits for the worker and frees it and the client.
  ~TBackupProgress();
  TBackupProgress(const TBackupProgress&) = delete;
  TBackupProgress& operator=(const TBackupProgress&) = delete;

  // Run on the main thread: each new progress text, and the close once the
  // transfer has ended (Finished is then set).
  std::function<void(const std::string& Text)> OnProgress;
  std::function<void()> OnFinished;

  // Starts the worker.
  void Start();
  // Cancel: Finished and the cancel flag set, the client's Aborted set, its
  // socket closed (shut down at once, released after the worker's call in
  // flight). The worker ends with boCancelled.
  void Cancel();
  // Waits for the worker (serving its synchronised calls on the main
  // thread) and returns its outcome.
  uint32_t WaitFor();
  // The dialog may close: the transfer ended or was cancelled.
  bool Finished() const { return finished_.load(); }

  int32_t Mode() const { return mode_; }
  const std::string& FileName() const { return file_name_; }
  TADBClass& Client() { return *client_; }
  // The last byte count reported and its step (BytesDone div
  // ProgressStepBytes when the text last changed).
  int64_t BytesDone() const { return bytes_done_.load(); }
  int64_t LastStep() const { return last_step_; }

  // The TADBFileProgress of the transfer: Handle is its client, Bytes the
  // running count. Sets the client's Aborted after a cancel (so a cancel
  // between two connections ends the transfer at its next connection);
  // otherwise hands a new progress text to the main thread when the step
  // changed.
  static void BackupProgressCallback(void* Handle, int64_t Bytes);

 private:
  friend class TProgressThread;
  // The worker's body: the outcome.
  uint32_t Transfer(TProgressThread& Worker);

  const int32_t mode_;
  const std::string arguments_;
  const std::string file_name_;
  std::unique_ptr<TADBClass> client_;
  TProgressThread* worker_ = nullptr;
  std::atomic<bool> finished_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<int64_t> bytes_done_{0};
  int64_t last_step_ = 0;  // the worker's alone
};

}  // namespace plugin
