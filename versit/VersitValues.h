// The structured property values of versit objects turned into the value
// classes and back: attendees, attachments, alarms, free/busy periods,
// structured names, category lists, kept parameters and the phone and
// address lookups. Stateless; nothing here raises for bad text. vCard and
// vCalendar.
#pragma once

#include <string>
#include <string_view>

#include "core/TypesUnit.h"
#include "versit/VersitItems.h"

namespace versit {

// Adds an ATTENDEE item "mailto:" + Email with CN, ROLE, RSVP=TRUE,
// PARTSTAT, SCHEDULE-AGENT (not for vaServer) and SENT-BY ("mailto:..." in
// double quotes), each only when set; returns the item.
TVersitItem* AttendeeToItem(TVersitParser& Parser, const TvAttendee& Attendee);
// A new attendee from an ATTENDEE item: the address lower-cased without
// "mailto:", CN and SENT-BY without double quotes; ROLE, PARTSTAT, RSVP and
// SCHEDULE-AGENT compared without ASCII case (an unknown agent is vaNone, an
// absent one vaServer).
core::Ref<TvAttendee> ItemToAttendee(const TVersitItem& Item);

// Adds an ATTACH item (Base64 for vtBinary) whose value stream is a copy of
// the attachment's content, with X-FILENAME, X-SIZE and FMTTYPE when set;
// nothing (nullptr) when the attachment has no content. Moves text content
// into the attachment's stream.
TVersitItem* AttachmentToItem(TVersitParser& Parser, TvAttachment& Attachment);
// Fills Attachment from an ATTACH item: type, FMTTYPE, X-FILENAME (else
// X-ORACLE-FILENAME), X-SIZE; the item's value stream moves over, or its text
// becomes the attachment's text.
void ItemToAttachment(TVersitItem& Item, TvAttachment& Attachment);
// Empties Attachments (entries released), then appends one attachment per
// ATTACH item of Parser, in list order, each filled by ItemToAttachment.
void ItemsToAttachments(TVersitParser& Parser, TvAttachments& Attachments);

// The alarm as text. vf8bit: the VALARM block without its leading "BEGIN:"
// (DESCRIPTION, ACTION, TRIGGER with its VALUE and, for a task's relative
// trigger, RELATED=END, X-MOZ-LASTACK, ATTACH or ATTENDEE). vf7bit: the UTC
// alarm time: an absolute Trigger as it is, a relative one from Reference's
// magnitude; "" for a relative trigger without a Reference.
std::string AlarmToText(const TvAlarm& Alarm, TVersitFormat Format, bool IsTask,
                        core::TDateTime Reference);
// A new alarm from text. vf8bit: a VALARM block; an end-related trigger of an
// event is moved to count from Start, a task's relative trigger becomes
// absolute (from Start when end-related, else from End) when both dates are
// set; X-MOZ-LASTACK past 2038-01-19 is cut to that day. vf7bit: ItemName
// AALARM gives aaAudio, DALARM aaDisplay; Trigger is the alarm time less
// Start's magnitude, or the alarm time itself when that is no duration.
core::Ref<TvAlarm> TextToAlarm(std::string_view Text, TVersitFormat Format,
                               std::string_view ItemName, bool IsTask, core::TDateTime Start,
                               core::TDateTime End);

// "start/end" in the UTC date-time form.
std::string FreeBusyToText(const TvFreeBusy& FreeBusy);
// A new period from the first ','-separated period of Text; an end given as
// a duration counts from the start.
core::Ref<TvFreeBusy> TextToFreeBusy(std::string_view Text);

// Adds N as a five-part item (family; given; additional; prefix; suffix),
// with the 7-bit parameters it needs; returns it.
TVersitMultiItem* NameToItem(const TvCardName& Name, TVersitParser& Parser);
// A new name from an N item by position in every version; all empty without
// an item.
core::Ref<TvCardName> ItemToName(const TVersitItem* Item);

// A new parameter with these fields, appended to List (which owns it).
TVersitAttribute* AddAttribute(TVersitAttributeList& List, std::string_view Name,
                               std::string_view Value, std::string_view ItemName,
                               std::string_view ValueKey, uint8_t Kind);
// Adds CATEGORIES: the trimmed, non-empty comma-separated pieces, each
// escaped for the parser's format, joined by ','; nullptr for none.
TVersitItem* CategoriesToItem(std::string_view Categories, TVersitParser& Parser);
// The same for any comma-separated text list (NICKNAME) under Name.
TVersitItem* TextListToItem(std::string_view Name, std::string_view List, TVersitParser& Parser);

// The first entry whose type set equals Types (Exact) or holds all of Types,
// and holds none of Excluded; nullptr for none.
TvCardPhone* FindPhone(const TvCardPhoneList& Phones, TVersitPhoneSet Types, bool Exact,
                       TVersitPhoneSet Excluded);
TvCardAddress* FindAddress(const TvCardAddressList& Addresses, TVersitAddressSet Types, bool Exact,
                           TVersitAddressSet Excluded);

}  // namespace versit
