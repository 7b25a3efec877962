/*
 * Forwards an error text to the logger service, marked lsError.
 */
#include "system/ErrorLogUnit.h"

#include "system/LoggerHelperUnit.h"

namespace sys {

bool LogError(std::string_view Msg) {
  TLoggerService::Log(Msg, lsError);
  return true;
}

}  // namespace sys
