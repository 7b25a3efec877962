// The process-wide logger service entry: library code hands a text and a
// severity to TLoggerService::Log, which passes it to the one service an
// embedding program registered. System services.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/TypesUnit.h"

namespace sys {

// Severities, in this order; every log call of the library itself uses lsError.
enum TLoggingSeverity : uint8_t {
  lsNone = 0,
  lsInfo = 1,
  lsDebug = 2,
  lsExtended = 3,
  lsError = 4,
};

// Base of a logger service: a program derives from it, implements LogMessage
// and registers an instance. With no service registered (the state this
// system runs in) logging costs one atomic check.
class TLoggerService : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TLoggerService)

  // Receives each logged text; may be called from many threads at once.
  virtual void LogMessage(std::string_view Text, TLoggingSeverity Severity) = 0;

  // Makes Service the registered service, holding one reference to it, and
  // drops the reference to the one registered before. Service is retained
  // first, so registering the registered object again is safe. nullptr
  // unregisters.
  static void RegisterService(TLoggerService* Service);
  // Unregisters (dropping the registry's reference) when Service is nullptr or
  // the registered object; otherwise does nothing.
  static void UnregisterService(TLoggerService* Service);
  // The registered service or nullptr, without a reference: for start-up and
  // shut-down code only, while no other thread can change the registration.
  static TLoggerService* GetService();
  // Passes Text and Severity to the registered service's LogMessage; does
  // nothing when none is registered. The service is held for the call, so a
  // concurrent unregistration cannot free it meanwhile. An exception raised by
  // LogMessage passes to the caller.
  static void Log(std::string_view Text, TLoggingSeverity Severity);

 protected:
  ~TLoggerService() override = default;
};

}  // namespace sys

// The formatted and exception forms of logging, and the exception text.
#include "system/ExceptionText.h"
#include "system/LoggerHelpers.h"
