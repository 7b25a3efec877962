// Linux stand-ins of Windows user-interface classes (empty components and a
// registry that holds nothing), the message-queue thread with Windows-like
// dispatch by message number, and the daemon's terminate request. System
// services; programs of the daemon framework use them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "core/Component.h"
#include "system/ThreadTools.h"

namespace sys {

// ---------------------------------------------------------------------------
// Empty user-interface classes

class TForm : public core::TComponent {
 public:
  QUILL_CLASS_NAME(TForm)
  using TComponent::TComponent;
};

class TPopupMenu : public core::TComponent {
 public:
  QUILL_CLASS_NAME(TPopupMenu)
  using TComponent::TComponent;
};

class TMenuItem : public core::TComponent {
 public:
  QUILL_CLASS_NAME(TMenuItem)
  using TComponent::TComponent;
};

class TAdvancedTrayIcon : public core::TComponent {
 public:
  QUILL_CLASS_NAME(TAdvancedTrayIcon)
  using TComponent::TComponent;
};

class TIcon : public core::TComponent {
 public:
  QUILL_CLASS_NAME(TIcon)
  using TComponent::TComponent;
};

// A registry without keys.
class TRegistry : public core::TObject {
 public:
  QUILL_CLASS_NAME(TRegistry)
  TRegistry() = default;
  ~TRegistry() override = default;
  // No key can be opened: false.
  bool OpenKey(const std::string& Key, bool CanCreate);
  // No value is stored: "".
  std::string ReadString(const std::string& Name);
};

// ---------------------------------------------------------------------------
// Message queue

// A message: its number (the dispatch key), two parameters and the result
// the handler leaves. 16 bytes, written whole to the queue's pipe.
struct TMessage {
  uint32_t Msg = 0;
  int32_t WParam = 0;
  int32_t LParam = 0;
  int32_t Result = 0;
};
static_assert(sizeof(TMessage) == 16);

// Handles messages: one virtual dispatch by message number.
class TMessageHandler : public core::TObject {
 public:
  QUILL_CLASS_NAME(TMessageHandler)
  // Handles Message (its Result may be set). Nothing by default.
  virtual void Dispatch(TMessage& Message);
};

// The thread that reads messages from its pipe and lets Handler dispatch
// them, in the order they were sent. Its stack is 4 MiB. The pipe is
// close-on-exec; the thread also waits on a stop descriptor, so Stop ends it
// whoever else holds a copy of the pipe (a forked child). Created with
// core::New<TMessageQueueThread>(Handler); the handler is not owned.
class TMessageQueueThread : public TSafeThread {
 public:
  QUILL_CLASS_NAME(TMessageQueueThread)

  static constexpr size_t QueueStackSize = 4194304;

  // Raises EThread when the pipe or the thread cannot be made.
  explicit TMessageQueueThread(TMessageHandler* AHandler);

  TMessageHandler* Handler() const { return handler_; }
  // Writes Message to the pipe (asynchronous dispatch); false once the queue
  // was stopped or when the write fails.
  bool Post(const TMessage& Message);
  // Ends the thread: no message is written after it begins, messages still
  // in the pipe are dropped; waits for the thread, then closes the pipe.
  // Any thread but the queue thread may call it, more than once.
  void Stop();
  // Stops the thread (unless called on it), then TSafeThread's Dispose.
  void Dispose() override;

 protected:
  ~TMessageQueueThread() override;
  void Execute() override;

 private:
  TMessageHandler* const handler_;
  std::mutex write_lock_;  // guards write_fd_ against Stop
  int read_fd_ = -1;
  int write_fd_ = -1;
  int stop_fd_ = -1;
  bool stopped_ = false;
};

// The queue thread StartMessageQueue made; nullptr before and after.
TMessageQueueThread* MessageQueue();
// MessageQueue := a new queue thread over Handler (a running one is stopped
// first).
void StartMessageQueue(TMessageHandler* Handler);
// Sends Msg to Thread (nullptr: MessageQueue). Synchronous: Thread's handler
// dispatches it at once in the calling thread and its Result is answered.
// Otherwise it is written to the queue (0). -1 (all 32 bits set) without a
// queue, after it was stopped, or when the write fails.
int32_t SendMessageEx(TMessage& Msg, bool Synchronous, TMessageQueueThread* Thread = nullptr);
// When MessageQueue exists: waits until no SendMessageEx uses it, stops it
// (TMessageQueueThread::Stop), frees it and clears MessageQueue.
void StopMessageQueue();

// ---------------------------------------------------------------------------
// Daemon

// Hands SIGTERM to the daemon's signal handling, as if the signal had come.
void RequestTerminate();

}  // namespace sys
