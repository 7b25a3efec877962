// Meetings and tasks in TNEF: the named property sets whose properties fill
// the decoder's calendar, the global object id of a meeting, and the
// message classes of requests, responses and cancellations. The decoding of
// the binary values and the calendar part are operations of TTNEFParser
// (mail/TNEFMeetings.cpp).
#pragma once

#include <string>
#include <string_view>

#include "core/TypesUnit.h"

namespace mail {

// A meeting's global object id: the date of the instance it names (0 for
// the whole series) and the UID text made of it.
struct TGlobalObjectId {
  core::TDateTime InstanceDate = 0;
  std::string UID;
};

// The property sets of meetings and tasks, as the decoder writes GUIDs.
inline constexpr std::string_view TnefCommonSet = "{00062008-0000-0000-C000-000000000046}";
inline constexpr std::string_view TnefMeetingSet = "{6ED8DA90-450B-101B-98DA-00AA003F1305}";
inline constexpr std::string_view TnefTaskSet = "{00062003-0000-0000-C000-000000000046}";
inline constexpr std::string_view TnefAppointmentSet = "{00062002-0000-0000-C000-000000000046}";

// The class id that begins a global object id, in hexadecimal.
inline constexpr std::string_view TnefGlobalIdClass = "040000008200E00074C5B7101A82E008";

inline constexpr std::string_view TnefMeetingRequest = "IPM.Schedule.Meeting.Request";
inline constexpr std::string_view TnefMeetingCanceled = "IPM.Schedule.Meeting.Canceled";
inline constexpr std::string_view TnefMeetingResponse = "IPM.Schedule.Meeting.Resp.";

// The value of a reminder delta that stands for 15 minutes.
inline constexpr int32_t TnefDefaultReminder = 0x5AE980E1;

}  // namespace mail
