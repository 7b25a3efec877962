// The system unit: date and time conversions with the local time-zone bias,
// paths, the shell runner, the thread's last error number, the user and
// capability switch and the process environment. System services.
#pragma once

#include "system/DateUtils.h"
#include "system/ProcessEnvironment.h"
#include "system/ProcessServices.h"
#include "system/SystemPaths.h"
#include "system/SystemProcesses.h"
#include "system/TimeZoneBias.h"
#include "system/UserServices.h"
