// The local time-zone bias and the conversions between local time and UTC
// that every date routine of the library goes through, taken from the C
// library's local time at each call. System services.
//
// The bias is the number of minutes to add to local time to get UTC
// (UTC = local + bias), so it is negative east of Greenwich: Berlin in winter
// has a bias of -60. The C library's view of the zone is read as it stands;
// a program that changes TZ calls tzset() itself.
#pragma once

#include <cstdint>

#include "core/TypesUnit.h"

namespace sys {

using core::TDateTime;

// The offset of local time from UTC in minutes, east positive, at the instant
// DT read as UTC: DT becomes Unix seconds (DateTimeToUnixRounded), localtime_r
// breaks them down and its UTC offset in seconds is divided by 60
// (truncating). Instants outside the years 1 to 9999 are taken at the nearest
// end of that range. Never fails (0 if the C library cannot break the time
// down); takes no lock.
int32_t GetLocalUTCOffset(TDateTime DT);

// The bias in minutes (UTC = local + bias). DT = 0 means now: the negated
// offset of the C library's local time at the current moment; any other DT:
// -GetLocalUTCOffset(DT). Never fails.
int32_t TimeZoneBiasMinutes(TDateTime DT);

// The same bias in days: (bias div 60) / 24 + (bias mod 60) / 1440, both
// divisions truncating toward zero. Never fails.
TDateTime TimeZoneBias(TDateTime DT);

// DT moved by TimeZoneBias(DT) (ShiftDateTime, so that a date before
// 1899-12-30 moves the right way too), turning a local date-time into UTC; 0
// stays 0. Never fails.
void LocalToUTCInPlace(TDateTime& DT);

// DT moved back by TimeZoneBias(DT), the bias taken at the given (UTC) value,
// which turns a UTC date-time into local time (ShiftDateTime, as above); 0
// stays 0. Never fails.
void UTCToLocalInPlace(TDateTime& DT);

}  // namespace sys
