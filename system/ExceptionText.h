// Exceptions as text for logs: class, message, the raise address and the
// frames recorded when the exception was made, and the current call stack.
// System services (LoggerHelperUnit).
//
// Every library exception (core::Exception and below) records its raise
// address and up to 16 return addresses when the object is made; a copy keeps
// them. The texts below read them from the exception object itself, so an
// exception describes where it was made wherever it is printed. Exceptions of
// other origins (the standard library's) carry no frames and print the
// address line of address 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace sys {

// ---------------------------------------------------------------------------
// Process-wide settings (constant-initialised; nothing runs at load)

// Whether the texts below carry any details; true at load. Changed through
// DisableExceptionDetails and EnableExceptionDetails.
extern std::atomic<bool> ExceptionDetailsEnabled;

// Turns one code address into one line of back-trace text.
using TBackTraceLineFunc = std::string (*)(const void* Address);
// The default line: two blanks, "$" and the address as 16 upper-case
// hexadecimal digits ("  $0000000000ABC123").
std::string DefaultBackTraceLine(const void* Address);
// The installed line function; replaceable at any time (nullptr is not
// allowed: store DefaultBackTraceLine to go back to the default).
extern std::atomic<TBackTraceLineFunc> BackTraceLine;

// The depth limit of GetCallStackText; 8 at load (at most 9 lines).
extern std::atomic<uint16_t> FrameDumpDepth;

// ---------------------------------------------------------------------------
// Texts

// The class name of E: the library's own name for a library exception, the
// demangled C++ type name ("std::runtime_error") for any other.
std::string ExceptionClassName(const std::exception& E);
// The message of E (what() for exceptions of other origins).
std::string ExceptionMessage(const std::exception& E);

// Empty while details are switched off. Otherwise, for a non-null E:
// "Exception class: " + class name + LF + "Message: " + message + LF; then
// BackTraceLine of E's raise address, and for each recorded frame LF +
// BackTraceLine(frame); no LF at the end. A null E inside a handler stands for
// the exception being handled (std::current_exception): only its address
// lines are given. Where nothing is being handled, or the exception recorded
// no frames, the address line is that of address 0.
std::string ExceptionToText(const std::exception* E);

// The calling thread's call stack: empty while details are switched off;
// otherwise one BackTraceLine per frame, each followed by LF, starting with
// the return address into the caller of GetCallStackText, at most
// FrameDumpDepth + 1 (and at most 257) lines. Depth is accepted and not used.
std::string GetCallStackText(int32_t Depth);

// ExceptionDetailsEnabled := false / true.
void DisableExceptionDetails();
void EnableExceptionDetails();

// Switches the process's standard output to unbuffered mode.
void SetStdoutUnbuffered();
// Writes Text and a line feed to standard output as one line (an empty Text
// writes only the line feed). Bytes after a NUL in Text are written too.
void WriteStdoutLine(std::string_view Text);

// Static operations on exceptions.
class TExceptionHelper {
 public:
  TExceptionHelper() = delete;
  // "Exception: " + class name + " " + message, then CR LF and
  // GetExceptionDetails(E) when that is not empty.
  static std::string GetExceptionMessage(const std::exception& E);
};

}  // namespace sys
