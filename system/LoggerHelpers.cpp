/*
 * Turns formats and exceptions into finished texts and funnels them into calls that take one text
 * and a severity. The free functions go straight to TLoggerService::Log; a TLoggerHelper goes to
 * its own virtual Log, which TGlobalLoggerHelper sends to the same service. TLogBaseClass adds a
 * layer on top: each call asks GetLogger() anew and forwards to the helper it gets.
 */
#include "system/LoggerHelpers.h"

#include "core/StringEncodings.h"
#include "core/StringFormat.h"
#include "system/ExceptionText.h"

namespace sys {

// ---------------------------------------------------------------------------
// Further forms of TLoggerService::Log

void LogFmt(std::string_view Fmt, core::TVarRecs Args, TLoggingSeverity Severity) {
  TLoggerService::Log(core::SafeFormat(Fmt, Args), Severity);
}

void LogException(const std::exception& E) {
  LogException("", E);
}

void LogException(std::string_view Prefix, const std::exception& E) {
  TLoggerService::Log(ExceptionLogText(Prefix, E), lsError);
}

std::string ExceptionLogText(std::string_view Prefix, const std::exception& E) {
  std::string text;
  if (!Prefix.empty()) text.append(Prefix).append(" ");
  // This copy of the message is converted from UTF-8, while the part GetExceptionMessage supplies
  // below is appended just as it comes.
  text += core::UTF8ToAnsi(ExceptionMessage(E));
  text += " ";
  text += TExceptionHelper::GetExceptionMessage(E);
  return text;
}

// ---------------------------------------------------------------------------
// TLoggerHelper and TGlobalLoggerHelper

void TLoggerHelper::LogFmt(std::string_view Fmt, core::TVarRecs Args, TLoggingSeverity Severity) {
  // Inside the class, Log is the virtual member, so the text reaches the descendant's
  // implementation and not the service directly.
  Log(core::SafeFormat(Fmt, Args), Severity);
}

void TLoggerHelper::LogException(const std::exception& E) {
  LogException("", E);
}

void TLoggerHelper::LogException(std::string_view Prefix, const std::exception& E) {
  Log(ExceptionLogText(Prefix, E), lsError);
}

void TGlobalLoggerHelper::Log(std::string_view Text, TLoggingSeverity Severity) {
  // The qualification is needed: a plain Log here would call this method again without end.
  TLoggerService::Log(Text, Severity);
}

// ---------------------------------------------------------------------------
// TLogBaseClass

TLogBaseClass::TLogBaseClass() : Logger(core::MakeRef<TGlobalLoggerHelper>()) {}

TLogBaseClass::~TLogBaseClass() {
  core::DisposeAndNil(Logger);
}

TLoggerHelper* TLogBaseClass::GetLogger() {
  return Logger.get();
}

void TLogBaseClass::Log(std::string_view Text, TLoggingSeverity Severity) {
  if (TLoggerHelper* logger = GetLogger()) logger->Log(Text, Severity);
}

void TLogBaseClass::LogFmt(std::string_view Fmt, core::TVarRecs Args, TLoggingSeverity Severity) {
  if (TLoggerHelper* logger = GetLogger()) logger->LogFmt(Fmt, Args, Severity);
}

void TLogBaseClass::LogException(const std::exception& E) {
  // Forwarded in the one-argument form, so a helper that overrides just that form still sees the
  // call.
  if (TLoggerHelper* logger = GetLogger()) logger->LogException(E);
}

void TLogBaseClass::LogException(std::string_view Prefix, const std::exception& E) {
  if (TLoggerHelper* logger = GetLogger()) logger->LogException(Prefix, E);
}

}  // namespace sys
