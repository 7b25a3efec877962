// The error-log entry through which library code reports a failure it
// handles itself; the text goes to the registered logger service with
// lsError. System services.
#pragma once

#include <string_view>

namespace sys {

// TLoggerService::Log (Msg, lsError); returns true. Does nothing else when no
// service is registered. An exception of the service passes to the caller.
bool LogError(std::string_view Msg);

}  // namespace sys

// The formatted and exception forms of the error log, and the performance log.
#include "system/PerformanceLog.h"
