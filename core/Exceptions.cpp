#include "core/Exceptions.h"

#include <execinfo.h>

#include <mutex>

namespace core {

// Out of line and never inlined or analysed across calls, so that its return
// address lies in the code that evaluates the call (the default argument of a
// constructor: the code that makes the exception). The first back trace of the
// process loads the unwinder; that happens here, on the first exception, never
// at load.
[[gnu::noinline, gnu::noipa]] TExceptionFrames TExceptionFrames::Capture() noexcept {
  static std::once_flag warmed_up;
  std::call_once(warmed_up, [] {
    void* probe[2];
    backtrace(probe, 2);
  });
  TExceptionFrames frames;
  void* const into_caller = __builtin_return_address(0);
  constexpr int kRoom = MaxFrames + 1 + 16;
  void* buffer[kRoom];
  const int got = backtrace(buffer, kRoom);
  // The walk starts at the return address into the caller rather than at a
  // fixed position, since an intercepted backtrace() (as under the
  // sanitizers) puts frames of its own in front.
  int start = -1;
  for (int i = 0; i < got && i < 16; ++i) {
    if (buffer[i] == into_caller) {
      start = i;
      break;
    }
  }
  int kept = 0;
  if (start < 0) {
    frames.Address[kept++] = into_caller;  // no anchor: the raise address alone
  } else {
    for (int i = start; i < got && kept <= MaxFrames; ++i) frames.Address[kept++] = buffer[i];
  }
  frames.Count = static_cast<uint8_t>(kept);
  return frames;
}

std::string EListError::IndexText(int64_t index) {
  return "List index (" + std::to_string(index) + ") out of bounds";
}

std::string EConvertError::AssignText(std::string_view source_class, std::string_view dest_class) {
  std::string text = "Cannot assign a ";
  text.append(source_class).append(" to a ").append(dest_class).append(".");
  return text;
}

std::string EInOutError::InOutErrorText(int code) {
  switch (code) {
    case 2:
      return "File not found";
    case 3:
      return "Path not found";
    case 4:
      return "Too many open files";
    case 5:
      return "Access denied";
    case 6:
      return "Invalid file handle";
    case 12:
      return "Invalid file access code";
    case 15:
      return "Invalid drive number";
    case 16:
      return "Cannot remove current directory";
    case 17:
      return "Cannot rename across drives";
    case 100:
      return "Read past end of file";
    case 101:
      return "Disk Full";
    case 102:
      return "File not assigned";
    case 103:
      return "File not open";
    case 104:
      return "File not open for input";
    case 105:
      return "File not open for output";
    case 106:
      return "Invalid input";
    default:
      return "Unknown Run-Time error : " + std::to_string(code);
  }
}

std::string EFOpenError::Text(std::string_view file_name, std::string_view reason) {
  return "Unable to open file \"" + std::string(file_name) + "\": " + std::string(reason);
}

std::string EFCreateError::Text(std::string_view file_name, std::string_view reason) {
  return "Unable to create file \"" + std::string(file_name) + "\": " + std::string(reason);
}

}  // namespace core
