/*
 * Runs one device backup or restore on a worker thread and supplies the texts its dialog shows.
 * The constructor makes a client and a suspended worker and registers the object in a process-wide
 * slot; Start lets the worker run Transfer, whose client calls report byte counts to
 * BackupProgressCallback. That callback finds the object through the slot and hands a new text to
 * the main thread only when the count enters another step. Cancel acts through flags and the
 * closed connection, and Transfer turns them into boCancelled before it announces the end.
 */
#include "plugin/BackupDialog.h"

#include <exception>

#include "core/DateTimeText.h"
#include "core/Numbers.h"
#include "core/StringFormat.h"

namespace plugin {

namespace {

// The size texts' thresholds: MB above 1 MiB, kB above 1 KiB.
constexpr int64_t MBThreshold = 1048576;
constexpr int64_t KBThreshold = 1024;

// The one transfer BackupProgressCallback reports to.
std::atomic<TBackupProgress*>& CurrentProgress() {
  static std::atomic<TBackupProgress*> current{nullptr};
  return current;
}

}  // namespace

std::string BackupArguments(bool Apk, bool Shared, bool System, bool All,
                            const core::TAnsiStringArray& Packages) {
  std::string text = Apk ? "-apk:" : "-noapk:";
  text += Shared ? "-shared:" : "-noshared:";
  text += System ? "-system:" : "-nosystem:";
  if (All) {
    text += "-all:";
  } else {
    for (const std::string& package : Packages) text += package + ":";
  }
  // Each part ends with a colon, so one is left over: "-noapk:-shared:-nosystem:" loses its last.
  // This holds without packages too, since the three switches are always present.
  text.pop_back();
  return text;
}

std::string SuggestedBackupName(std::string_view Serial, core::TDateTime Now) {
  return core::SafeFormat("%1:s.ab",
                          {std::string(Serial), core::FormatDateTimeStr("yyyy-mm-dd_hhnnss", Now)});
}

bool NextProgressStep(int64_t Bytes, int64_t& LastStep) {
  // Whole division: 131071 bytes is step 0, 131072 is step 1 and 300000 is step 2, so a jump over
  // several steps gives one change.
  const int64_t step = Bytes / ProgressStepBytes;
  if (step == LastStep) return false;
  LastStep = step;
  return true;
}

std::string ProgressText(int64_t Bytes) {
  return core::SafeFormat("Data transferred: %s",
                          {core::BytesToSizeStr(Bytes, MBThreshold, KBThreshold)});
}

TOutcomeMessage OutcomeMessage(uint32_t Outcome) {
  switch (Outcome) {
    case boSuccess:
      return {"Backup operation successful", 64};
    case boCancelled:
      return {"", 0};
    default:
      return {"Backup operation failure", 16};
  }
}

// ---------------------------------------------------------------------------
// The worker

TProgressThread::TProgressThread(TBackupProgress& AOwner)
    : sys::TSafeThread(true, ProgressStackSize), Owner(AOwner) {}

void TProgressThread::Execute() {
  SetReturnValue(Owner.Transfer(*this));
}

// ---------------------------------------------------------------------------
// The transfer

TBackupProgress::TBackupProgress(int32_t Mode, std::string Arguments, std::string FileName,
                                 std::string Serial)
    : mode_(Mode),
      arguments_(std::move(Arguments)),
      file_name_(std::move(FileName)),
      client_(core::New<TADBClass>()) {
  client_->SetSerial(Serial);
  worker_ = core::New<TProgressThread>(*this);
  TBackupProgress* expected = nullptr;
  // An empty slot is taken; an occupied one stays with its holder, and this transfer runs without
  // progress texts.
  if (!CurrentProgress().compare_exchange_strong(expected, this))
    ADBLog("Backup: another transfer is running; its progress is not shown here");
}

TBackupProgress::~TBackupProgress() {
  if (worker_ != nullptr) {
    // The worker uses this object and its client until it ends, so the wait must come before
    // either is freed.
    worker_->WaitFor();
    core::DisposeAndNil(worker_);
  }
  TBackupProgress* self = this;
  CurrentProgress().compare_exchange_strong(self, nullptr);
  client_.reset();
}

void TBackupProgress::Start() {
  worker_->Start();
}

void TBackupProgress::Cancel() {
  finished_.store(true);
  cancelled_.store(true);
  // The flags are set before the connection closes, so a transfer that fails because of the
  // closing already counts as cancelled.
  client_->Aborted.store(true);
  client_->CloseConnection();
}

uint32_t TBackupProgress::WaitFor() {
  return worker_->WaitFor();
}

uint32_t TBackupProgress::Transfer(TProgressThread& Worker) {
  uint32_t outcome = boFailure;
  try {
    if (!cancelled_.load()) {
      const bool done = mode_ == 0 ? client_->Backup(arguments_, file_name_, BackupProgressCallback)
                                   : client_->Restore(file_name_, BackupProgressCallback);
      outcome = done ? boSuccess : boFailure;
    }
  } catch (const std::exception& e) {
    ADBLog(std::string("Backup: the transfer failed: ") + e.what());
  }
  // A cancel outranks the result, even that of a transfer that had completed.
  if (cancelled_.load() || client_->Aborted.load()) outcome = boCancelled;
  // This runs before Execute returns, so the worker's return value is not yet set when OnFinished
  // is called.
  Worker.Synchronize([this] {
    finished_.store(true);
    if (OnFinished) OnFinished();
  });
  return outcome;
}

void TBackupProgress::BackupProgressCallback(void* Handle, int64_t Bytes) {
  TBackupProgress* progress = CurrentProgress().load();
  if (progress == nullptr || Handle != progress->client_.get()) return;
  if (progress->cancelled_.load()) {
    progress->client_->Aborted.store(true);
    return;
  }
  if (!NextProgressStep(Bytes, progress->last_step_)) return;
  progress->bytes_done_.store(Bytes);
  progress->worker_->Synchronize([progress] {
    if (progress->OnProgress) progress->OnProgress(ProgressText(progress->bytes_done_.load()));
  });
}

}  // namespace plugin
