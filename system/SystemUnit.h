// The system unit: date and time conversions with the local time-zone bias,
// paths, the shell runner and the thread's last error number (and the unit's
// further roles as they are added). System services.
#pragma once

#include "system/DateUtils.h"
#include "system/ProcessEnvironment.h"
#include "system/ProcessServices.h"
#include "system/SystemPaths.h"
#include "system/SystemProcesses.h"
#include "system/TimeZoneBias.h"
#include "system/UserServices.h"
