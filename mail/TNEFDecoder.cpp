// The TNEF decoder: the attribute loop, message and attachment attributes,
// and MAPI property blocks.
#include <algorithm>
#include <cctype>

#include "core/StringFormat.h"
#include "mail/MailHeaderLists.h"
#include "mail/MailMimeStream.h"
#include "mail/MailParts.h"
#include "mail/TNEFErrors.h"
#include "mail/TNEFParser.h"
#include "mail/TNEFStreamReader.h"
#include "mail/TNEFTables.h"
#include "streams/CodePages.h"
#include "system/DateUtils.h"
#include "system/LoggerHelperUnit.h"

namespace mail {

namespace {

// Turns a TNEF stream into headers, parts and calendar data of a target message in one forward
// pass. Parse checks the signature and hands each block by its level byte to ParseAttribute or
// ParseAttachmentBlock; both pass property blocks to ParseMapiBlock, which dispatches entry by
// entry. CurrentPart links an attachment's render data to the title, data and properties that
// follow it, and CalendarObject collects meeting values once it exists, so the order in the stream
// matters. Where two sources fill the same header, the later one wins. Each handler has to consume
// exactly its own bytes, or the next block is misread.
constexpr uint32_t TnefSignature = 0x223E9F78;

enum : uint16_t {
  attSubject = 0x8004,
  attDateSent = 0x8005,
  attMessageID = 0x8009,
  attPriority = 0x800D,
  attAttachData = 0x800F,
  attAttachTitle = 0x8010,
  attAttachRenddata = 0x9002,
  attMAPIProps = 0x9003,
  attAttachment = 0x9005,
  attTnefVersion = 0x9006,
  attOemCodepage = 0x9007,
};

// Readers of the unnamed properties the decoder knows.
enum TPropReader : uint8_t {
  prBoolean,
  prLong,
  prSysTime,
  prString,
  prBinary,
  prBinaryText,
  prBody
};

// Label is the name handed to the value readers and used in log lines; Reader selects the branch
// of HandleUnnamedProperty that consumes the value.
struct TUnnamedProperty {
  uint16_t Id;
  std::string_view Label;
  TPropReader Reader;
};

// clang-format off
constexpr TUnnamedProperty UnnamedProperties[] = {
    {0x0002, "ALTERNATE_RECIPIENT_ALLOWED", prBoolean},
    {0x0017, "TAG_IMPORTANCE", prLong},
    {0x001A, "MESSAGE_CLASS", prString},
    {0x0023, "ORIGINATOR_DELIVERY_REPORT_REQUESTED", prBoolean},
    {0x0026, "PRIORITY", prLong},
    {0x0029, "READ_RECEIPT_REQUESTED", prBoolean},
    {0x002E, "ORIGINAL_SENSITIVITY", prLong},
    {0x0036, "SENSITIVITY", prLong},
    {0x0039, "CLIENT_SUBMIT_TIME", prSysTime},
    {0x003D, "SUBJECT_PREFIX", prString},
    {0x0042, "SENT_REPRESENTING_NAME", prString},
    {0x0047, "MESSAGE_SUBMISSION_ID", prBinary},
    {0x0049, "ORIGINAL_SUBJECT", prString},
    {0x004D, "ORIGINAL_AUTHOR_NAME", prString},
    {0x004E, "ORIGINAL_SUBMIT_TIME", prSysTime},
    {0x005A, "ORIGINAL_SENDER_NAME", prString},
    {0x005B, "ORIGINAL_SENDER_ENTRYID", prBinary},
    {0x005C, "ORIGINAL_SENDER_SEARCH_KEY", prBinary},
    {0x005D, "ORIGINAL_SENT_REPRESENTING_NAME", prString},
    {0x005E, "ORIGINAL_SENT_REPRESENTING_ENTRYID", prBinary},
    {0x005F, "ORIGINAL_SENT_REPRESENTING_SEARCH_KEY", prBinary},
    {0x0063, "RESPONSE_REQUESTED", prBoolean},
    {0x0065, "SENT_REPRESENTING_EMAIL_ADDRESS", prString},
    {0x0066, "ORIGINAL_SENDER_ADDRTYPE", prString},
    {0x0067, "ORIGINAL_SENDER_EMAIL_ADDRESS", prString},
    {0x0068, "ORIGINAL_SENT_REPRESENTING_ADDRTYPE", prString},
    {0x0069, "ORIGINAL_SENT_REPRESENTING_EMAIL_ADDRESS", prString},
    {0x0070, "CONVERSATION_TOPIC", prString},
    {0x0071, "CONVERSATION_INDEX", prBinary},
    {0x0073, "ORIGINAL_DISPLAY_CC", prString},
    {0x0074, "ORIGINAL_DISPLAY_TO", prString},
    {0x007F, "CORRELATION_KEY", prBinaryText},
    {0x03A0, "NAME_KEYWORDS", prString},
    {0x0C17, "REPLY_REQUESTED", prBoolean},
    {0x0C1A, "SENDER_NAME", prString},
    {0x0E01, "DELETE_AFTER_SUBMIT", prBoolean},
    {0x0E06, "MESSAGE_DELIVERY_TIME", prSysTime},
    {0x0E0A, "SENTMAIL_ENTRYID", prBinary},
    {0x0E1D, "NORMALIZED_SUBJECT", prString},
    {0x0E1F, "RTF_IN_SYNC", prBoolean},
    {0x0FF8, "MAPPING_SIGNATURE", prBinary},
    {0x0FFA, "STORE_RECORD_KEY", prBinary},
    {0x0FFB, "STORE_ENTRYID", prBinary},
    {0x0FFE, "OBJECT_TYPE", prLong},
    {0x1000, "BODY", prBody},
    {0x1006, "RTF_SYNC_BODY_CRC", prLong},
    {0x1007, "RTF_SYNC_BODY_COUNT", prLong},
    {0x1008, "RTF_SYNC_BODY_TAG", prString},
    {0x1009, "RTF_COMPRESSED", prBody},
    {0x1010, "RTF_SYNC_PREFIX_COUNT", prLong},
    {0x1011, "RTF_SYNC_TRAILING_COUNT", prLong},
    {0x1012, "ORIGINALLY_INTENDED_RECIP_ENTRYID", prBinary},
    {0x1013, "BODY_HTML", prBody},
    {0x3007, "TAG_CREATION_TIME", prSysTime},
    {0x3008, "TAG_LAST_MODIFICATION_TIME", prSysTime},
    {0x340D, "STORE_SUPPORT_MASK", prLong},
    {0x3707, "ATTACHMENT_FILENAME", prString},
    {0x370E, "ATTACH_MIME_TAG", prString},
};
// clang-format on

const TUnnamedProperty* FindUnnamed(uint16_t Id) {
  // The ids in the table are distinct, so the order of the rows does not matter. A null result
  // makes the caller skip the value.
  for (const auto& p : UnnamedProperties)
    if (p.Id == Id) return &p;
  return nullptr;
}

// The registry text of a GUID in its mixed-endian layout.
std::string GuidText(std::string_view B) {
  // B must hold at least 16 bytes, which ParseMapiProp ensures by reading 16. The first three
  // groups are byte-reversed and the rest is in stream order: the bytes 00 01 02 to 0F give
  // {03020100-0504-0706-0809-0A0B0C0D0E0F}.
  static constexpr char Digits[] = "0123456789ABCDEF";
  static constexpr int Order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string s = "{";
  for (int k = 0; k < 16; ++k) {
    if (k == 4 || k == 6 || k == 8 || k == 10) s += '-';
    const auto c = uint8_t(B[size_t(Order[k])]);
    s += Digits[c >> 4];
    s += Digits[c & 15];
  }
  return s + "}";
}

// A MIME type that may stand in a header: type "/" subtype of token
// characters, at most 127 bytes; lower-cased, or empty when it is not one.
std::string CleanMimeType(std::string_view Text) {
  // The text comes from the message and ends up in a header line, so blanks, control characters
  // such as CR and LF, and non-ASCII bytes are all refused. "Image/PNG" gives "image/png"; "text/"
  // and "a/b/c" give "".
  if (Text.empty() || Text.size() > 127) return {};
  static constexpr std::string_view Specials = "()<>@,;:\\\"/[]?=";
  size_t slash = std::string_view::npos;
  for (size_t k = 0; k < Text.size(); ++k) {
    const auto c = uint8_t(Text[k]);
    // Only the first '/' is accepted here; a second one falls through to the test below, where it
    // counts as a special character.
    if (c == '/' && slash == std::string_view::npos) {
      slash = k;
      continue;
    }
    if (c <= 32 || c >= 127 || Specials.find(char(c)) != std::string_view::npos) return {};
  }
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == Text.size()) return {};
  std::string s(Text);
  for (char& c : s) c = char(std::tolower(uint8_t(c)));
  return s;
}

}  // namespace

// Reports input that is tolerated and skipped. It does not depend on Debug, unlike the guarded Log
// calls around it.
void TTNEFParser::Notice(std::string_view Text) {
  sys::TLoggerService::Log(Text, sys::lsDebug);
}

template <typename F>
void TTNEFParser::WithinAttribute(uint32_t Length, F&& Handler) {
  // Computed in 64 bits, so a length near 4 GiB cannot wrap around. The position must be at the
  // first data byte of the attribute.
  const int64_t end = Position() + int64_t(Length);
  // The limit is reset to -1 afterwards and not to an earlier value, so calls of WithinAttribute
  // must not be nested.
  limit_ = end;
  try {
    Handler();
  } catch (...) {
    // A handler may throw, for instance on an unexpected type; the limit must not outlive the
    // attribute then either.
    limit_ = -1;
    throw;
  }
  limit_ = -1;
  const int64_t pos = Position();
  // A handler may read less than the attribute holds. Skipping the rest puts the position on the
  // checksum, which the callers step over with Skip(2).
  if (pos < end) Skip(end - pos);
}

void TTNEFParser::Parse(core::TStream* Source, TMailStructure* ATarget, bool ADebug) {
  // State of an earlier message is reset first, so that its flags, message class and current
  // attachment do not leak into this one. RSVP starts as true: without a RESPONSE_REQUESTED
  // property a reply counts as wanted.
  PartStat = versit::vsNone;
  RSVP = true;
  CounterProposal = IsException = AllDay = false;
  AttendeeCriticalChange = OwnerCriticalChange = 0;
  AppointmentStateFlags = 0;
  class_property_.clear();
  response_class_.clear();
  first_body_part_ = nullptr;
  Debug = ADebug;
  Target = ATarget;
  Target->ReplaceHeader("Content-Type: ", core::MakeRef<TContentTypeHeader>("multipart/mixed"));
  ReceiptRequested = false;
  CurrentPart = nullptr;
  Stream = Source;
  AtEnd = false;
  limit_ = -1;
  sized_stream_ = nullptr;
  // Decides how the loop below ends: with a known size by BytesLeft, otherwise by AtEnd, which is
  // only known after a read has hit the end.
  HasSize = Source->GetSize() > 0;
  // The target has no body of its own, also when decoding fails.
  SetPartRange(Target, 0, 0);
  if (Debug) LogFmt("Position TNEF: %d", {Position()});
  if (ReadDWord() != TnefSignature) {
    if (Debug) Log("Invalid TNEF signature");
    throw ETnefInvalidTNEFSignature(std::string(TnefInvalidSignatureText));
  }
  Key = ReadWord();
  if (Debug) LogFmt("Key: %d\r\nBytes left plus message:", {int32_t(Key)});
  do {
    if (HasSize && BytesLeft() == 0) break;
    const uint8_t level = ReadByte();
    // Without a known size the end shows up only when reading the level byte fails, so that byte
    // must not be interpreted.
    if (AtEnd && !HasSize) break;
    if (level == 1) {
      if (Debug) Log(" Calling ParseMessageBlock:");
      const uint16_t id = ReadWord();
      const uint16_t type = ReadWord();
      ParseAttribute(id, type);
    } else if (level == 2) {
      if (Debug) Log(" Calling ParseAttachmentBlock:");
      ParseAttachmentBlock();
    } else {
      // The next byte: the LF of a closing CR LF, or a probe of whether
      // anything follows a stray byte.
      if (HasSize && BytesLeft() == 0) {
        AtEnd = true;
        break;
      }
      const uint8_t next = ReadByte();
      if (AtEnd) break;
      // CR LF at the place of a level byte ends the message, even when more bytes follow. Any
      // other pair is an error, because without a valid level the start of the next block is
      // unknown.
      if (level == 0x0D && next == 0x0A) {
        AtEnd = true;
        break;
      }
      if (Debug) LogFmt(" Hit unknown block type: %d", {int32_t(level)});
      throw ETnefUnknownBlockType(std::string(TnefUnknownBlockTypeText));
    }
  } while (HasSize || !AtEnd);
  if (Debug) Log(" Finished processing TNEF.");
  // Runs after the last block, because properties that belong to the meeting may be spread over
  // several blocks. It is not reached when decoding throws.
  if (CalendarObject) FinishMeeting();
  SetPartRange(Target, 0, 0);
}

void TTNEFParser::ParseAttribute(uint16_t Id, uint16_t Type) {
  const uint32_t length = ReadDWord();
  // This first switch only sorts out the attributes that are decoded. A new one has to be listed
  // here and in the switch below: missing here it is skipped, missing there its data is passed
  // over silently.
  switch (Id) {
    case attSubject:
    case attDateSent:
    case attMessageID:
    case attPriority:
    case attMAPIProps:
    case attTnefVersion:
    case attOemCodepage:
      break;
    default:
      if (Debug) {
        const std::string_view type_name = TnefAttributeTypeName(Type);
        const std::string kind =
            type_name == "Unknown" ? std::string("unknown type") : "Atp" + std::string(type_name);
        LogFmt("     ParseAttribute found %s type, %s, length: %d",
               {kind, TnefAttributeName(Id), int64_t(length)});
      }
      // No Skip(2) follows this call, so SkipChecked has to consume the checksum along with the
      // data.
      SkipChecked(length);
      return;
  }
  // Verified before the data is decoded, so a damaged attribute does not change the target. The
  // handlers then read the same bytes, so the position has to be back at their start.
  VerifyChecksum(length);
  // Called first in the branches with a fixed type, before a header is created or a value read.
  // attMAPIProps has no such test.
  auto expect = [&](uint16_t Wanted, std::string_view Text) {
    if (Type != Wanted) throw ETnefUnexpectedType(std::string(Text));
  };
  WithinAttribute(length, [&] {
    switch (Id) {
      case attSubject: {
        expect(1, "Expected String for TnefSubject");
        if (Debug) Log("     ParseAttribute found TNef Subject String");
        std::string text;
        ReadString8(text, length);
        THeaderValue* h = Target->GetSubject(true);
        h->SetText(text);
        if (Debug) Log("     Message has subject: " + h->GetText());
        break;
      }
      case attDateSent:
        expect(3, "Expected Date for TnefDateSent");
        if (Debug) Log("     ParseAttribute found TNef Date Sent.");
        ParseDate(length);
        break;
      case attMessageID: {
        expect(1, "Expected String for TnefMessageID");
        if (Debug) Log("     ParseAttribute found TNef Message ID.");
        std::string text;
        ReadString8(text, length);
        Target->GetMessageId(true)->SetText(text);
        if (Debug) Log("     Message has ID: " + text);
        break;
      }
      case attPriority: {
        expect(4, "Expected Short for TnefPriority");
        if (Debug) Log("     ParseAttribute found Priority Short.");
        const uint16_t value = ReadWord();
        // Maps the attribute to the X-Priority scale: 1 becomes 1 (high), 2 becomes 3 (normal) and
        // 3 becomes 5 (low). Any other value, such as 0, is reported and stays at 3.
        int32_t priority = 3;
        if (value == 1) {
          priority = 1;
          if (Debug) Log("     Message has high priority.");
        } else if (value == 3) {
          priority = 5;
          if (Debug) Log("     Message has low priority.");
        } else if (value == 2) {
          if (Debug) Log("     Message has normal priority.");
        } else {
          Notice(core::SafeFormat("     Unknown priority %d read as normal priority.",
                                  {int32_t(value)}));
        }
        Target->GetXPriority(true)->SetPriority(priority);
        break;
      }
      case attMAPIProps:
        ParseMapiBlock(length);
        break;
      case attTnefVersion: {
        expect(8, "Expected DWord for TnefVersion");
        // The minor number is stored first: the bytes 00 00 01 00 are version 1.0. Another version
        // is only logged and decoding goes on.
        const uint16_t minor = ReadWord();
        const uint16_t major = ReadWord();
        if (Debug) {
          LogFmt(
              "     ParseAttribute found TNef Version DWord.  Major version: %d Minor version: %d",
              {int32_t(major), int32_t(minor)});
          Log(major == 1 && minor == 0 ? "     This is the expected version."
                                       : "     Expected a version with Major = 1, Minor = 0.  "
                                         "Some elements may not parse correctly.");
        }
        break;
      }
      case attOemCodepage: {
        OemPrimary = ReadDWord();
        // The secondary code page is optional. With a length of 4 the member keeps its value, and
        // no bytes of the checksum are taken for it.
        if (length >= 8) OemSecondary = ReadDWord();
        const std::string_view name = streams::CodePageToCharsetName(int32_t(OemPrimary));
        // A code page without a known charset name leaves Charset as it was.
        if (!name.empty()) Charset = name;
        if (Debug)
          LogFmt("     ParseAttribute found TNef CodePage. Primary: %d Secondary: %d Charset: %s",
                 {int64_t(OemPrimary), int64_t(OemSecondary), Charset});
        break;
      }
    }
  });
  Skip(2);  // the checksum
}

void TTNEFParser::ParseDate(uint32_t) {
  uint16_t v[7];
  // Always seven words: year, month, day, hour, minute, second and one more that is read but takes
  // no part in the result. A longer attribute is skipped to its end by WithinAttribute.
  for (auto& w : v) w = ReadWord();
  core::TDateTime date = 0, time = 0;
  // Both parts are checked before GetDate(true) is called, so an impossible date such as 30
  // February neither creates a date header nor changes an existing one.
  if (!sys::TryEncodeDate(v[0], v[1], v[2], date) ||
      !sys::TryEncodeTime(v[3], v[4], v[5], 0, time)) {
    Notice("     Invalid date skipped.");
    return;
  }
  TDateHeader* h = Target->GetDate(true);
  h->SetUTC(sys::ComposeDateTime(date, time));
  if (Debug)
    Log("     Message has date: " + core::FormatDateTimeSafe("yyyy-mm-dd hh:nn:ss", h->DateUTC));
}

// The length is read inside each case and not before the switch, because the default case passes
// the block to ParseAttribute, which reads the length itself.
void TTNEFParser::ParseAttachmentBlock() {
  const uint16_t id = ReadWord();
  const uint16_t type = ReadWord();
  if (Debug)
    LogFmt("   ParseAttachmentBlock passed a %s type %s",
           {TnefAttributeName(id), TnefAttributeTypeName(type)});
  // For title, data or properties that arrive while CurrentPart is null. The length must have been
  // read already; the block is then consumed whole, so parsing continues with the next one.
  auto before_any = [&](uint32_t Length) {
    Notice(core::SafeFormat("   %s before any attachment skipped.", {TnefAttributeName(id)}));
    SkipChecked(Length);
  };
  switch (id) {
    // Render data opens a new attachment. Its content is not used, but its place in the stream
    // matters: blocks that follow describe this part until the next render data replaces
    // CurrentPart.
    case attAttachRenddata: {
      const uint32_t length = ReadDWord();
      if (Debug)
        Log("   ParseAttachmentBlock found IdTNETattAttachRenddata type, length: " +
            std::to_string(length));
      SkipChecked(length);
      if (Debug) Log("   Adding attachment to decoded message.");
      // Generic type for the start; an ATTACH_MIME_TAG property may replace it later.
      auto* part = AddDecodedPart("application/octet-stream");
      part->AddHeaderValue("Content-Transfer-Encoding: ",
                           core::MakeRef<TContentTransferEncodingHeader>(me8bit));
      part->AddHeaderValue("Content-Disposition: ",
                           core::MakeRef<TContentDispositionHeader>("attachment", ""));
      CurrentPart = part;
      break;
    }
    case attAttachTitle: {
      const uint32_t length = ReadDWord();
      if (Debug)
        LogFmt("   ParseAttachmentBlock found %s type, length: %d",
               {TnefAttributeName(id), int64_t(length)});
      // The type is tested before CurrentPart, so a wrong type throws even where the block would
      // have been skipped.
      if (type != 1) throw ETnefAttributeUnexpectedType(std::string(TnefAttachTitleNotStringText));
      if (!CurrentPart) return before_any(length);
      VerifyChecksum(length);
      std::string title;
      WithinAttribute(length, [&] { ReadString8(title, length); });
      Skip(2);
      auto* part = static_cast<TMailStructure*>(CurrentPart);
      // The name goes into both headers, so that readers of either one find it. An
      // ATTACHMENT_FILENAME property that follows overwrites both.
      part->GetContentType(true)->SetName(title);
      part->GetContentDisposition(true)->SetFileName(title);
      if (Debug) Log("   ParseAttachmentBlock parsed attachment filename: " + title);
      break;
    }
    case attAttachData: {
      const uint32_t length = ReadDWord();
      if (Debug)
        Log("   ParseAttachmentBlock found IdTNEFattAttachData type, length: " +
            std::to_string(length));
      if (type != 6) throw ETnefAttributeUnexpectedType(std::string(TnefAttachDataNotByteText));
      if (!CurrentPart) return before_any(length);
      // The bytes stay in the source: checked in one pass, then the part
      // reads them there.
      const int64_t pos = Position();
      SkipChecked(length);
      // Empty data leaves the range of the part untouched.
      if (length > 0) {
        // The part may have no stream, or a reader of another class. The cast gives null in both
        // cases, and only the attribute type is left unset.
        if (auto* reader = dynamic_cast<TTNEFStreamReader*>(
                CurrentPart->MimeStream ? CurrentPart->MimeStream->Reader : nullptr))
          reader->AttrType = 6;
        SetPartRange(CurrentPart, pos, length);
      }
      if (Debug)
        LogFmt("   ParseAttachmentBlock copied %d bytes to attachment.", {int64_t(length)});
      break;
    }
    case attAttachment: {
      const uint32_t length = ReadDWord();
      if (!CurrentPart) return before_any(length);
      VerifyChecksum(length);
      // The properties are read while CurrentPart is this attachment, which is how a file name or
      // MIME type among them finds its part.
      WithinAttribute(length, [&] { ParseMapiBlock(length); });
      Skip(2);
      break;
    }
    default:
      if (Debug)
        LogFmt(
            "   ParseAttachmentBlock found unknown attribute: %d, type: %d, passing to "
            "ParseAttribute.",
            {int32_t(id), int32_t(type)});
      ParseAttribute(id, type);
  }
}

// Length serves the log line only; the bounds come from the caller's WithinAttribute, which also
// skips whatever remains after the last entry.
void TTNEFParser::ParseMapiBlock(uint32_t Length) {
  if (Debug) LogFmt("   Parsing MAPI block, %d bytes.", {int64_t(Length)});
  const uint32_t count = ReadDWord();
  if (Debug) LogFmt("   Contains %d entries.", {int64_t(count)});
  // Done before the loop, so that a count too large for the data is caught up front and not after
  // many entries.
  CheckCount(count, 8);  // type and id, and at least 4 bytes of value
  for (uint32_t i = 1; i <= count && !AtEnd; ++i) {
    if (Debug) LogFmt("    Entry %d:", {int64_t(i)});
    ParseMapiProp();
  }
}

void TTNEFParser::ParseMapiProp() {
  const uint16_t type = ReadWord();
  uint16_t id = ReadWord();
  // Ids from 0x8000 on are named properties: a GUID and a number or name stand between the id and
  // the value, and must be consumed before the value can be read.
  if (id < 0x8000) return HandleUnnamedProperty(type, id);
  std::string guid;
  ReadBytes(guid, 16);
  if (Debug) Log("     MAPI item has a named property, GUID: " + GuidText(guid));
  const uint32_t kind = ReadDWord();
  if (kind == 0) {
    // The number in the stream replaces the id read above, and its low 16 bits are what the named
    // handler sees: 0x00008205 gives 0x8205.
    id = uint16_t(ReadDWord() & 0xFFFF);
  } else if (kind == 1) {
    // A property identified by a string keeps the id read at first. The string itself is not used,
    // but its bytes and padding must be passed to reach the value.
    const uint32_t length = ReadDWord();
    Skip(length);
    SkipPadding(length);
  } else {
    // With another kind the length of the identifier is unknown, so the value and the entries
    // after it could not be located.
    throw ETnefCorruptData(std::string(TnefCorruptDataText));
  }
  // HandleNamedProperty has to consume the value when it returns true and leave the position at
  // its start when it returns false, since SkipPropertyValue reads from there.
  if (!HandleNamedProperty(GuidText(guid), type, id)) SkipPropertyValue(type, id);
}

void TTNEFParser::HandleUnnamedProperty(uint16_t Type, uint16_t Id) {
  const TUnnamedProperty* p = FindUnnamed(Id);
  if (!p) return SkipPropertyValue(Type, Id);
  const std::string_view label = p->Label;
  std::string text;
  // Each branch reads the value even when nothing uses it, because the next entry begins directly
  // behind it.
  switch (p->Reader) {
    case prBoolean: {
      const bool value = ReadBoolean(Type, label);
      if (Id == 0x0023 || Id == 0x0029) {
        // Set only, never cleared here: a delivery receipt of true followed by a read receipt of
        // false still leaves a receipt requested.
        if (value) ReceiptRequested = true;
        if (Debug)
          Log(std::string(Id == 0x0023 ? "     Delivery receipt " : "     Read receipt ") +
              (value ? "requested." : "not requested."));
      } else if (Id == 0x0063) {
        RSVP = value;
      }
      return;
    }
    case prLong: {
      const int32_t value = ReadLong(Type, label);
      // The value has been consumed by now, so leaving is harmless to the entries after it.
      // Without a calendar object it is dropped and not kept for one created later.
      if (!CalendarObject) return;
      // Importance high, normal, low; sensitivity none, personal, private,
      // confidential.
      static constexpr int32_t Priorities[] = {9, 5, 1};
      static constexpr versit::TVersitClass Classes[] = {versit::vcPublic, versit::vcPrivate,
                                                         versit::vcPrivate, versit::vcConfidential};
      // The range tests protect the table accesses; a value outside leaves the field unchanged.
      // Importance 0, 1 and 2 give priority 9, 5 and 1.
      if (Id == 0x0017 && value >= 0 && value <= 2) CalendarObject->Priority = Priorities[value];
      // Sensitivity 1 and 2 both become vcPrivate.
      if (Id == 0x0036 && value >= 0 && value <= 3) CalendarObject->Classification = Classes[value];
      return;
    }
    case prSysTime: {
      const core::TDateTime value = ReadSysTime(Type, label);
      if (CalendarObject && Id == 0x3007) CalendarObject->Created = value;
      if (CalendarObject && Id == 0x3008) CalendarObject->LastModified = value;
      // A zero time is not taken as a date, so an earlier date header survives. Otherwise this
      // overwrites the date of an attDateSent attribute read before.
      if (Id == 0x0039 && value != 0) {
        Target->GetDate(true)->SetUTC(value);
        if (Debug)
          Log("     Message has date (from CLIENT_SUBMIT_TIME): " +
              core::FormatDateTimeSafe("yyyy-mm-dd hh:nn:ss", value));
      }
      return;
    }
    case prBinary:
      // Read only to move past the value; the text is discarded.
      ReadBinaryProp(text, Type, label);
      return;
    case prBinaryText:
      ReadBinaryAsText(text, Type, label);
      if (Id == 0x007F) {
        // Writes the same header as the attMessageID attribute.
        Target->GetMessageId(true)->SetText(text);
        if (Debug) {
          Log("     Message has message ID (from CORRELATION_KEY): ");
          Log("     Message ID: " + text);
        }
      }
      return;
    case prBody:
      // AddBody receives the property type because it has to read the value itself. BODY and
      // RTF_COMPRESSED both arrive as "text/plain" and differ in the label.
      AddBody(Id == 0x1013 ? "text/html" : "text/plain", label, Type);
      return;
    case prString:
      break;
  }
  // Reached by string properties only; the other readers have returned. Ids without a case below,
  // such as SENDER_NAME, are read and dropped.
  ReadStringProp(text, Type, label);
  switch (Id) {
    case 0x001A:
      // Stored before UpdateMessageClass is called, which takes no argument.
      class_property_ = text;
      UpdateMessageClass();
      // A case-sensitive prefix test, so "IPM.Schedule.Meeting.Request" and its sister classes all
      // match. Calendar values in entries before this one are lost unless the object already
      // existed.
      if (text.starts_with("IPM.Schedule.Meeting")) EnsureCalendarObject(versit::vctEvent);
      break;
    case 0x03A0:
      if (CalendarObject) {
        // Categories are kept as a comma-separated list: "Work;Home" becomes "Work,Home".
        std::replace(text.begin(), text.end(), ';', ',');
        CalendarObject->Categories = text;
      }
      break;
    case 0x0042:
    case 0x005A:
      // Both name properties, like both address properties below, fill the first From entry, so
      // name and address end up together in whichever order they come.
      Target->GetFrom(true)->First(true)->SetName(text);
      if (Debug) {
        Log("     Message has From (from " + std::string(label) + "): ");
        Log("     Message From: " + text);
      }
      break;
    case 0x0065:
    case 0x0067:
      Target->GetFrom(true)->First(true)->SetAddress(text);
      if (Debug && Id == 0x0067) {
        Log("     Message has From (from ORIGINAL_SENDER_EMAIL_ADDRESS): ");
        Log("     Message From: " + text);
      }
      break;
    case 0x0070:
      Target->GetSubject(true)->SetText(text);
      if (Debug) Log("     Message has subject (from CONVERSATION_TOPIC): " + text);
      break;
    case 0x3707:
    case 0x370E: {
      // Null while no attachment has begun, for example when the property stands in a message
      // block at the start. The value has been read already, so it only needs reporting.
      auto* part = static_cast<TMailStructure*>(CurrentPart);
      if (!part) {
        Notice(std::string("     ") + std::string(label) + " before any attachment skipped.");
      } else if (Id == 0x3707) {
        part->GetContentType(true)->SetName(text);
        // Text that is no valid type leaves the content type of the part as it is.
        part->GetContentDisposition(true)->SetFileName(text);
      } else if (const std::string type = CleanMimeType(text); !type.empty()) {
        part->GetContentType(true)->SetMimeType(type);
      } else {
        Notice("     ATTACH_MIME_TAG that is no MIME type skipped.");
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace mail
