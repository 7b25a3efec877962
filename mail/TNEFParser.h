// The TNEF decoder's object and its reading primitives: bounded reads of
// the little-endian fields, the attribute checksum, strings in the stream's
// code page, and the MAPI value readers (times, flags, numbers, strings,
// binary values with compressed RTF). Reads never run past the bytes the
// source is known to hold, and none allocates more than the bytes left.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Object.h"
#include "core/Streams.h"
#include "core/TypesUnit.h"
#include "core/VarRec.h"
#include "mail/TNEFMeetings.h"
#include "versit/VersitCalendar.h"
#include "versit/VersitEnums.h"

namespace mail {

class TMimePart;
class TMailStructure;

// Code page 437, the code page of a TNEF stream that names none.
inline constexpr std::string_view TnefDefaultCharset = "IBM437";

class TTNEFParser : public core::TObject {
 public:
  QUILL_CLASS_NAME(TTNEFParser)

  TTNEFParser() = default;

  // Decodes the whole of Source into Target: Target becomes multipart/mixed
  // and gets the message's headers, a part per attachment and per body
  // property. The parts' bytes stay in Source and are read through their
  // TTNEFStreamReader. ETnef exceptions end the decoding; Target keeps what
  // was added before.
  void Parse(core::TStream* Source, TMailStructure* Target, bool Debug);

  core::TStream* Stream = nullptr;  // the TNEF source; not owned
  uint16_t Key = 0;
  bool Debug = false;
  uint32_t OemPrimary = 0;
  uint32_t OemSecondary = 0;
  std::string Charset;  // the charset of OemPrimary; empty until it is read
  bool AtEnd = false;
  bool HasSize = false;
  std::string MessageClass;
  TMailStructure* Target = nullptr;  // not owned
  bool ReceiptRequested = false;
  // The part attachment attributes and properties apply to; owned by Target.
  TMimePart* CurrentPart = nullptr;
  std::string Body;             // the text of the last body property
  std::string BodyContentType;  // the MIME type of the last body part
  // The calendar of a meeting or task and its one object; owned.
  core::Ref<versit::TvCalendar> Calendar;
  versit::TvCalendarObject* CalendarObject = nullptr;  // owned by Calendar
  // Meeting state.
  versit::TVersitStatus PartStat = versit::vsNone;
  bool RSVP = true;
  bool CounterProposal = false;
  bool IsException = false;
  bool AllDay = false;
  uint32_t StartRecurrenceTime = 0;
  core::TDateTime AttendeeCriticalChange = 0;
  core::TDateTime OwnerCriticalChange = 0;
  TGlobalObjectId GlobalObjectId;
  std::string RecurrenceBlob;
  uint32_t AppointmentStateFlags = 0;
  int64_t SavedPos = 0;
  // The message whose From, To, Cc, Bcc and Sender headers give the
  // participants of a meeting; nullptr: Target's Root.
  TMailStructure* ParticipantsFrom = nullptr;
  // The calendar text FinishMeeting wrote into the calendar part.
  std::string CalendarText;

  // Reads Count bytes into Bytes. Raises ETnefRanOutOfBytes when HasSize
  // and fewer are left, before reading. Without a known size, a source that
  // ends sets AtEnd and Bytes holds only what was delivered. With Peek the
  // position is restored afterwards.
  void ReadBytes(std::string& Bytes, int64_t Count, bool Peek = false);
  // Little-endian numbers; a missing byte reads as zero and sets AtEnd.
  uint8_t ReadByte();
  uint16_t ReadWord();
  uint32_t ReadDWord();
  uint64_t ReadQWord();
  // Moves Count bytes forward; ETnefRanOutOfBytes as ReadBytes.
  void Skip(int64_t Count);
  // Checks the Length data bytes at the position against the 16-bit sum
  // after them, in 64 KiB chunks, and restores the position. Raises
  // ETnefRanOutOfBytes (HasSize and Length + 2 beyond the bytes left) or
  // ETnefChecksumFailure.
  void VerifyChecksum(uint32_t Length);
  // VerifyChecksum for data that is only skipped: one pass that leaves the
  // position after the checksum.
  void SkipChecked(uint32_t Length);
  // A NUL-terminated attribute string of Length bytes, converted from
  // Charset (code page 437 before one is known) to UTF-8.
  void ReadString8(std::string& Text, uint32_t Length);
  // The values of a String8 (30) or Unicode (31) property joined with ";".
  // Raises ETnefUnexpectedType "Expected Unicode or String8 for <Label>"
  // for other types, ETnefRanOutOfBytes for counts beyond the data.
  void ReadStringProp(std::string& Text, uint16_t Type, std::string_view Label);
  // The one value of a Binary (258) or Object (13) property; a Binary
  // value in compressed-RTF form comes back decompressed. A count of 0
  // gives empty bytes; above 1 raises ETnefNotSupported; other types raise
  // ETnefUnexpectedType "Expected Binary for <Label>".
  void ReadBinaryProp(std::string& Bytes, uint16_t Type, std::string_view Label);
  // ReadBinaryProp without one trailing zero byte.
  void ReadBinaryAsText(std::string& Text, uint16_t Type, std::string_view Label);
  // A FILETIME (type 64) as a day-count date-time; 0 and times past the year
  // 9999 give 0.
  core::TDateTime ReadSysTime(uint16_t Type, std::string_view Label);
  // A Boolean (type 11): 16 bits and 2 padding bytes.
  bool ReadBoolean(uint16_t Type, std::string_view Label);
  // A Long (type 3).
  int32_t ReadLong(uint16_t Type, std::string_view Label);
  // 1601-01-01 plus Minutes.
  core::TDateTime MinutesToDateTime(uint32_t Minutes);
  // Skips the value of a property of Type (Id for the message): fixed-size
  // values, values with their lengths and padding, and multi-valued ones (a
  // count, then values of the base type). Raises ETnefUnknownMapiType for a
  // base type with no known layout, ETnefNotSupported for a single Binary or
  // Object property with more than one value, ETnefRanOutOfBytes for counts
  // beyond the data.
  void SkipPropertyValue(uint16_t Type, uint16_t Id);
  // The value of an "LZFu" Binary value of Len bytes at its header,
  // decompressed; empty (and " Buffer overrun" logged) when it is corrupt.
  void ReadCompressedRTF(std::string& Bytes, uint32_t Len);

  // A new child of Target of ContentType whose bytes a TTNEFStreamReader
  // over Stream gives; its positions are set later.
  TMailStructure* AddDecodedPart(std::string_view ContentType);
  // A body part for the property value at the position (its count field):
  // the value read as text (RTF turned into plain text; RTF made from HTML
  // makes the part text/html), charset utf-8, 8bit.
  void AddBody(std::string_view ContentType, std::string_view Label, uint16_t PropType);

  // Part's positions for a text of its own at source position Pos: StartPos
  // and BodyStart Pos, EndPos Pos + length - 1, Size the length, LineCount
  // the LF bytes + 1. Nothing without Part or its MimeStream.
  void SetPartText(TMimePart* Part, int64_t Pos, std::string_view Text);
  // Part's positions for Size bytes of the source at Pos (Size 0 gives
  // EndPos Pos - 1). Nothing without Part or its MimeStream.
  void SetPartRange(TMimePart* Part, int64_t Pos, int64_t Size);

  // Meetings and tasks. Creates the calendar and its object when missing;
  // a Kind other than vctEvent becomes the object's type. Always true.
  bool EnsureCalendarObject(versit::TVersitCalendarType Kind);
  // A global object id (a Binary value): the instance date (0 for none, and
  // for a date that does not exist) and the UID text.
  void ReadGlobalObjectId(TGlobalObjectId& Id, uint16_t Type, std::string_view Label);
  // A recurrence pattern into Object's rule, its deleted instances and one
  // further calendar object per exception record. Other versions change
  // nothing; counts never go beyond what the bytes can hold.
  void ReadRecurrence(std::string_view Blob, versit::TvCalendarObject* Object);
  // A time-zone definition (a Binary value): the zone of its rule in effect
  // named by its key, or an empty zone.
  core::Ref<versit::TvTimeZone> ReadTimeZoneDefinition(uint16_t Type, std::string_view Label);
  // Completes the meeting once the stream is read and makes the
  // text/calendar part (nothing without a UID).
  void FinishMeeting();
  // Organizer and attendees from the message's address headers.
  void AddParticipants();

  // One trace line through the logger service (debug severity); callers
  // write only when Debug is set.
  void Log(std::string_view Text);
  void LogFmt(std::string_view Format, core::TVarRecs Arguments);

 private:
  void ParseAttribute(uint16_t Id, uint16_t Type);
  void ParseAttachmentBlock();
  void ParseMapiBlock(uint32_t Length);
  void ParseMapiProp();
  void HandleUnnamedProperty(uint16_t Type, uint16_t Id);
  // A named property of the meeting, task, appointment or common set;
  // false for any other set.
  bool HandleNamedProperty(std::string_view Guid, uint16_t Type, uint16_t Id);
  // The zone of a definition property applied to the date Field.
  void ApplyTimeZone(uint16_t Type, std::string_view Label,
                     core::TDateTime versit::TvCalendarObject::*Field);
  // MessageClass from MESSAGE_CLASS, else from RESPONSE_STATUS.
  void UpdateMessageClass();
  void ParseDate(uint32_t Length);
  // Reads the attribute data of Length bytes with Handler, bounded by the
  // attribute; the rest of the data is skipped.
  template <typename F>
  void WithinAttribute(uint32_t Length, F&& Handler);
  // A line about data that is skipped, written whatever Debug says.
  void Notice(std::string_view Text);

  int64_t Position();
  void CheckData(uint32_t Length, bool Restore);
  // The bytes left in the source, or -1 when its size is not known.
  int64_t BytesLeft();
  void CheckBounds(int64_t Count);
  void SavePosition();
  void RestorePosition();
  void SkipPadding(uint32_t Length);
  // Raises ETnefRanOutOfBytes when Count values of at least MinSize bytes
  // each cannot fit in the bytes left.
  void CheckCount(uint32_t Count, int64_t MinSize);
  // Skips Count values of a variable-size type: length, bytes, padding.
  void SkipVariableValues(uint32_t Count);
  void LogHexDump(std::string_view Bytes);

  std::string class_property_;  // the MESSAGE_CLASS value
  std::string response_class_;  // the class RESPONSE_STATUS names
  // The first child of Target when AddBody made it.
  TMimePart* first_body_part_ = nullptr;

  int64_t limit_ = -1;                     // the end of the attribute being read, or -1
  core::TStream* sized_stream_ = nullptr;  // the stream size_ belongs to
  int64_t size_ = 0;
};

}  // namespace mail
