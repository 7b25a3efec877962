/*
 * Builds log text from an exception or from the running thread's stack. Addresses come from the
 * frames stored in a library exception, from the exception being handled, or from backtrace(), and
 * LineOf turns each into a line through the replaceable BackTraceLine. The atomic settings are
 * shared by all threads and read on each call, so a change affects the next text. TExceptionHelper
 * joins class and message with the details of GetExceptionDetails.
 */
#include "system/ExceptionText.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <typeinfo>
#include <vector>

#include "core/Exceptions.h"
#include "core/StringEncodings.h"
#include "system/ExceptionChainUnit.h"

namespace sys {

std::atomic<bool> ExceptionDetailsEnabled{true};
std::atomic<TBackTraceLineFunc> BackTraceLine{&DefaultBackTraceLine};
std::atomic<uint16_t> FrameDumpDepth{8};

namespace {

std::string LineOf(const void* Address) {
  // Loaded once, so the null test and the call use the same pointer even if another thread
  // replaces it; null falls back to the default.
  TBackTraceLineFunc line = BackTraceLine.load(std::memory_order_acquire);
  return (line != nullptr ? line : &DefaultBackTraceLine)(Address);
}

// The frames of the exception being handled on the calling thread, when it is
// a library exception.
std::optional<core::TExceptionFrames> HandledFrames() {
  std::exception_ptr current = std::current_exception();
  if (!current) return std::nullopt;
  try {
    // An exception_ptr gives no access to its object, so it is rethrown to be caught by type. The
    // frames are returned by value and outlive the handler.
    std::rethrow_exception(current);
  } catch (const core::Exception& e) {
    return e.Frames();
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace

std::string DefaultBackTraceLine(const void* Address) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string line = "  $0000000000000000";
  uintptr_t value = reinterpret_cast<uintptr_t>(Address);
  // Digits are filled in from the right: 0xABC turns the last three zeros into "ABC". Address 0
  // leaves the template as it is.
  for (size_t i = line.size(); value != 0; value >>= 4) line[--i] = kDigits[value & 15];
  return line;
}

std::string ExceptionClassName(const std::exception& E) {
  if (const auto* own = dynamic_cast<const core::Exception*>(&E))
    return std::string(own->ClassName());
  const char* mangled = typeid(E).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
  // __cxa_demangle allocates its result with malloc, so it must be released with free, after the
  // copy into name. A failed call gives null, which free ignores.
  std::free(demangled);
  return name;
}

std::string ExceptionMessage(const std::exception& E) {
  if (const auto* own = dynamic_cast<const core::Exception*>(&E)) return own->Message();
  return E.what();
}

std::string ExceptionToText(const std::exception* E) {
  if (!ExceptionDetailsEnabled.load(std::memory_order_relaxed)) return {};
  std::string result;
  std::optional<core::TExceptionFrames> frames;
  if (E != nullptr) {
    result = "Exception class: " + ExceptionClassName(*E) + "\n" +
             "Message: " + ExceptionMessage(*E) + "\n";
    if (const auto* own = dynamic_cast<const core::Exception*>(E)) frames = own->Frames();
  } else {
    frames = HandledFrames();
  }
  result += LineOf(frames ? frames->RaiseAddress() : nullptr);
  if (frames) {
    for (int i = 0; i < frames->FrameCount(); ++i) result += "\n" + LineOf(frames->Frame(i));
  }
  return result;
}

// Kept out of line, so that the first frame of the back trace is this
// function's own and the second the return address into its caller.
[[gnu::noinline, gnu::noipa]] std::string GetCallStackText(int32_t Depth) {
  (void)Depth;
  if (!ExceptionDetailsEnabled.load(std::memory_order_relaxed)) return {};
  // One more than the setting, capped: 8 gives 9 lines, 65535 gives 257.
  const int lines = std::min<int>(FrameDumpDepth.load(std::memory_order_relaxed) + 1, 257);
  // Room for the entries an intercepted backtrace() (as under the sanitizers)
  // puts in front; the walk starts at the return address into the caller.
  constexpr int kExtra = 8;
  std::vector<void*> buffer(static_cast<size_t>(lines) + kExtra);
  const int got = backtrace(buffer.data(), lines + kExtra);
  void* const into_caller = __builtin_return_address(0);
  // Used when the return address is not found among the first kExtra entries: index 1 skips this
  // function's own frame.
  int start = 1;
  for (int i = 0; i < got && i < kExtra; ++i) {
    if (buffer[i] == into_caller) {
      start = i;
      break;
    }
  }
  std::string result;
  for (int i = start; i < got && i < start + lines && buffer[i] != nullptr; ++i)
    result += LineOf(buffer[i]) + "\n";
  return result;
}

void DisableExceptionDetails() {
  ExceptionDetailsEnabled.store(false);
}
void EnableExceptionDetails() {
  ExceptionDetailsEnabled.store(true);
}

void SetStdoutUnbuffered() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
}

void WriteStdoutLine(std::string_view Text) {
  // The lock spans both writes, so lines from several threads do not mix; the unlocked calls rely
  // on it.
  flockfile(stdout);
  if (!Text.empty()) fwrite_unlocked(Text.data(), 1, Text.size(), stdout);
  putc_unlocked('\n', stdout);
  funlockfile(stdout);
}

std::string TExceptionHelper::GetExceptionMessage(const std::exception& E) {
  const std::string details = GetExceptionDetails(E);
  std::string result =
      "Exception: " + core::UTF8ToAnsi(ExceptionClassName(E) + " " + ExceptionMessage(E));
  if (!details.empty()) result += "\r\n" + details;
  return result;
}

}  // namespace sys
