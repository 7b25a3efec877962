// The formatted and exception forms of logging through the process-wide
// logger service, and the logger helper objects that classes log through.
// System services (LoggerHelperUnit).
//
// With no service registered every operation here returns without effect
// (a formatted text is still formatted).
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "core/TypesUnit.h"
#include "core/VarRec.h"
#include "system/LoggerHelperUnit.h"

namespace sys {

// ---------------------------------------------------------------------------
// Further forms of TLoggerService::Log

// TLoggerService::Log(SafeFormat(Fmt, Args), Severity). A bad format is
// reported by SafeFormat and the format text itself is logged.
void LogFmt(std::string_view Fmt, core::TVarRecs Args, TLoggingSeverity Severity);
// LogException("", E).
void LogException(const std::exception& E);
// TLoggerService::Log(ExceptionLogText(Prefix, E), lsError).
void LogException(std::string_view Prefix, const std::exception& E);

// The text an exception is logged with: Prefix and a blank (nothing for an
// empty Prefix), E's message, a blank, and TExceptionHelper::
// GetExceptionMessage(E) (so the message appears twice: "Copy failed Disk
// Full Exception: EInOutError Disk Full" and the details after CR LF).
std::string ExceptionLogText(std::string_view Prefix, const std::exception& E);

// ---------------------------------------------------------------------------
// Logger helpers

// Something to log through: Log is what a helper class implements; the other
// forms build their text and call it.
class TLoggerHelper : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TLoggerHelper)

  virtual void Log(std::string_view Text, TLoggingSeverity Severity) = 0;
  // Log(SafeFormat(Fmt, Args), Severity).
  virtual void LogFmt(std::string_view Fmt, core::TVarRecs Args, TLoggingSeverity Severity);
  // LogException("", E) through the virtual call, so that an override of the
  // two-argument form applies.
  virtual void LogException(const std::exception& E);
  // Log(ExceptionLogText(Prefix, E), lsError).
  virtual void LogException(std::string_view Prefix, const std::exception& E);

 protected:
  ~TLoggerHelper() override = default;
};

// The helper that logs through the registered service (TLoggerService::Log).
class TGlobalLoggerHelper : public TLoggerHelper {
 public:
  QUILL_CLASS_NAME(TGlobalLoggerHelper)
  void Log(std::string_view Text, TLoggingSeverity Severity) override;

 protected:
  ~TGlobalLoggerHelper() override = default;
};

// A base for classes that log: it owns a TGlobalLoggerHelper and passes each
// logging call to GetLogger(), which a descendant may override to log
// through another helper. Nothing logs when GetLogger() gives nullptr.
class TLogBaseClass : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TLogBaseClass)

  TLogBaseClass();

  // The helper the object logs through (its own, unless overridden); no
  // reference is added.
  virtual TLoggerHelper* GetLogger();
  virtual void Log(std::string_view Text, TLoggingSeverity Severity);
  virtual void LogFmt(std::string_view Fmt, core::TVarRecs Args, TLoggingSeverity Severity);
  virtual void LogException(const std::exception& E);
  virtual void LogException(std::string_view Prefix, const std::exception& E);

 protected:
  ~TLogBaseClass() override;

 private:
  core::Ref<TLoggerHelper> Logger;
};

}  // namespace sys
