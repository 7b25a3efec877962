/*
 * Converts between items or raw text and the value objects for attendees, attachments, alarms,
 * free/busy periods and names. The item writers add to the caller's parser and return an item that
 * its list keeps; the readers create a fresh object and fill it from the item's value and
 * parameters. Alarms take another path: the 7-bit form is a single date text, while the 8-bit form
 * is a whole block written and read through one parser per thread. That parser is emptied on each
 * request, so nothing taken from it may be used after the next one.
 */
#include "versit/VersitValues.h"

#include <cmath>
#include <typeinfo>
#include <vector>

#include "core/Numbers.h"
#include "core/StringTokens.h"
#include "streams/StreamClasses.h"
#include "streams/StreamReaders.h"
#include "streams/StreamTools.h"
#include "versit/VersitDates.h"
#include "versit/VersitEscaping.h"
#include "versit/VersitParser.h"
#include "versit/VersitTimeZones.h"

namespace versit {

namespace {

// The latest acknowledgement time kept: 2038-01-19.
constexpr core::TDateTime LatestLastAck = 50424;

// Drops each double quote, not just an outer pair, so a text with quotes inside loses those as
// well.
std::string WithoutQuotes(std::string_view Text) {
  std::string result;
  for (char c : Text) {
    if (c != '"') result += c;
  }
  return result;
}

// Folds a to z alone and ignores the locale; bytes of UTF-8 sequences have to be identical.
bool EqualsAsciiNoCase(std::string_view A, std::string_view B) {
  // Besides the quick exit, this keeps B[i] in range in the loop below.
  if (A.size() != B.size()) return false;
  const auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; };
  for (size_t i = 0; i < A.size(); ++i)
    if (upper(A[i]) != upper(B[i])) return false;
  return true;
}

// Cuts spaces and control bytes (32 and below) at both ends. The cast to uint8_t matters where
// char is signed: a UTF-8 byte such as 0xC3 would be negative there and be cut as a blank. The
// result points into S and lives no longer than the text behind it.
std::string_view TrimmedView(std::string_view S) {
  while (!S.empty() && uint8_t(S.front()) <= 32) S.remove_prefix(1);
  while (!S.empty() && uint8_t(S.back()) <= 32) S.remove_suffix(1);
  return S;
}

// A plain parser for the short blocks of alarm values, kept by the thread
// and emptied for each use: a new parser with its content for every alarm
// cost more than the alarm itself. No use nests in another.
TVersitParser& ScratchParser() {
  thread_local core::Ref<TVersitParser> parser = core::MakeRef<TVersitParser>();
  parser->Clear(false);
  TVersitContent& content = *parser->Content;
  content.MinVersion.clear();
  // Both callers deal with vf7bit before they ask for this parser, so it always starts in the
  // 8-bit form.
  content.Format = vf8bit;
  content.Method.clear();
  content.Version.clear();
  parser->NoParameters = false;
  parser->ItemFilter.clear();
  return *parser;
}

// The saved text of a temporary block without trailing blanks and control
// bytes and without its leading "BEGIN:".
std::string BlockBody(TVersitParser& Parser) {
  // Through a small write buffer of its own: the save's default buffer is
  // 64 KiB, and freeing one that large makes the allocator sort all its
  // small free blocks, for every alarm.
  streams::TSmartMemoryStream stream;
  {
    // The inner block ends the writer before the stream's content is read. Flush is called by hand
    // so that a failed write raises an error instead of giving a cut-off block.
    streams::TBufferedWriter writer(&stream, 1024, false);
    Parser.SaveToStream(writer, false, false);
    if (!writer.Flush()) throw core::EWriteError();
  }
  std::string text = stream.DataString();
  while (!text.empty() && uint8_t(text.back()) <= 32) text.pop_back();
  // "BEGIN:" has six characters, so "BEGIN:VALARM" becomes "VALARM". The size test gives "" for a
  // shorter text, where substr(6) could throw.
  return text.size() > 6 ? text.substr(6) : std::string();
}

// In the 7-bit form, a value whose Text needs quoted-printable gets
// ENCODING=QUOTED-PRINTABLE, and CHARSET=UTF-8 when it holds a byte of 0x80
// or above.
void AddSevenBitParameters(TVersitParser& Parser, TVersitItem& Item, std::string_view Text) {
  // Text is the source text, not the item's value: the value may already be encoded and would then
  // no longer show that it needed it.
  if (Parser.Content->Format != vf7bit || !NeedsQuotedPrintable(Text)) return;
  bool high = false;
  // The cast is needed where char is signed, since no char would reach 0x80 there. A text with "é"
  // gets both parameters; one that needs quoted-printable but is pure ASCII gets ENCODING alone.
  for (char c : Text) high = high || uint8_t(c) >= 0x80;
  if (high) Parser.SetParameter(&Item, "CHARSET", "UTF-8", 0, true);
  Parser.SetParameter(&Item, "ENCODING", "QUOTED-PRINTABLE", 0, true);
}

// TEntry appears only in the result type and cannot be deduced, so callers have to name the
// template arguments.
template <class TList, class TEntry, class TSet>
TEntry* FindByTypes(const TList& List, TSet Types, bool Exact, TSet Excluded) {
  for (int32_t i = 0; i < List.Count(); ++i) {
    TEntry* entry = List.GetItem(i);
    const TSet types = entry->Types;
    // The sets are bit masks. An entry with bits 101 matches Types 001 when Exact is false, as it
    // holds all the wanted bits, but not when Exact is true. Types 0 matches any entry in the
    // loose form and only an entry without types in the exact form.
    const bool matches = Exact ? types == Types : (types & Types) == Types;
    // Excluded applies to exact matches too; 0 excludes nothing. List order decides between
    // several matches.
    if (matches && (types & Excluded) == 0) return entry;
  }
  return nullptr;
}

}  // namespace

TVersitItem* AttendeeToItem(TVersitParser& Parser, const TvAttendee& Attendee) {
  // The value is built in a buffer the thread keeps.
  thread_local std::string value;
  // assign replaces the text left by the previous attendee but keeps the buffer's memory.
  value.assign("mailto:").append(Attendee.Email);
  TVersitItem* item = Parser.AddItem("ATTENDEE", value);
  if (!Attendee.Name.empty()) Parser.SetParameter(item, "CN", Attendee.Name);
  // The enumerator is the index into the text table, here and for PARTSTAT and SCHEDULE-AGENT, so
  // enumeration and table must keep the same order.
  if (Attendee.Role != vrNone) Parser.SetParameter(item, "ROLE", VersitRoleTexts[Attendee.Role]);
  if (Attendee.RSVP) Parser.SetParameter(item, "RSVP", "TRUE");
  if (Attendee.Status != vsNone) {
    Parser.SetParameter(item, "PARTSTAT", VersitStatusTexts[Attendee.Status]);
  }
  // vaServer can be left out because ItemToAttendee reads an absent parameter as vaServer.
  if (Attendee.Agent != vaServer) {
    Parser.SetParameter(item, "SCHEDULE-AGENT", VersitAgentTexts[Attendee.Agent]);
  }
  if (!Attendee.SentBy.empty()) {
    // The quotes are required: the value holds a ':', which outside quotes would end the
    // parameters and begin the item's value.
    Parser.SetParameter(item, "SENT-BY", "\"mailto:" + Attendee.SentBy + "\"");
  }
  return item;
}

core::Ref<TvAttendee> ItemToAttendee(const TVersitItem& Item) {
  auto attendee = core::MakeRef<TvAttendee>();
  // The plain item's value without a copy.
  attendee->Email = typeid(Item) == typeid(TVersitItem) && !Item.Stream
                        ? StripMailto(Item.Value)
                        : StripMailto(const_cast<TVersitItem&>(Item).GetValue());
  attendee->Name = WithoutQuotes(GetParameterView(&Item, "CN"));
  attendee->Role =
      TVersitRole(LookupValue(VersitRoleTexts, vrOrganizer, GetParameterView(&Item, "ROLE")));
  attendee->Status = TVersitStatus(
      LookupValue(VersitStatusTexts, vsDELEGATED, GetParameterView(&Item, "PARTSTAT")));
  attendee->RSVP = EqualsAsciiNoCase(GetParameterView(&Item, "RSVP"), "TRUE");
  const std::string_view agent = GetParameterView(&Item, "SCHEDULE-AGENT");
  if (agent.empty()) {
    attendee->Agent = vaServer;
  } else {
    bool found = false;
    const int32_t value = LookupValue(VersitAgentTexts, vaNone, agent, found);
    // On a miss the number from LookupValue is not used, so an unknown agent cannot pass for a
    // real one.
    attendee->Agent = found ? TVersitAgent(value) : vaNone;
  }
  // The quotes go first: a leading '"' would hide the "mailto:" prefix from StripMailto.
  attendee->SentBy = StripMailto(WithoutQuotes(GetParameterView(&Item, "SENT-BY")));
  return attendee;
}

TVersitItem* AttachmentToItem(TVersitParser& Parser, TvAttachment& Attachment) {
  if (!Attachment.HasData()) return nullptr;
  TVersitItem* item =
      Parser.AddItem("ATTACH", " ", Attachment.ValueType == vtBinary ? veBase64 : veNone);
  // The stream set here supplies the value; the " " given to AddItem is just a placeholder. The
  // item gets its own copy, so the attachment keeps its content.
  item->SetStream(streams::TStreamTools::StreamToVirtualFile(Attachment.GetStream()));
  if (!Attachment.FileName.empty()) Parser.SetParameter(item, "X-FILENAME", Attachment.FileName);
  if (Attachment.Size != 0) Parser.SetParameter(item, "X-SIZE", std::to_string(Attachment.Size));
  if (!Attachment.MimeType.empty()) Parser.SetParameter(item, "FMTTYPE", Attachment.MimeType);
  return item;
}

void ItemToAttachment(TVersitItem& Item, TvAttachment& Attachment) {
  // Any encoding other than Base64 counts as a URL, so the type comes from the encoding and not
  // from a VALUE parameter.
  Attachment.ValueType = Item.Encoding == veBase64 ? vtBinary : vtURL;
  Attachment.MimeType = GetParameter(&Item, "FMTTYPE");
  Attachment.FileName = GetParameter(&Item, "X-FILENAME");
  if (Attachment.FileName.empty()) Attachment.FileName = GetParameter(&Item, "X-ORACLE-FILENAME");
  Attachment.Size = core::StrToInt64Val(GetParameter(&Item, "X-SIZE"));
  if (Item.Stream) {
    // The stream changes owner instead of being copied; the item is left without it.
    Attachment.SetStream(Item.DetachStream());
  } else {
    Attachment.SetValue(Item.GetValue());
  }
}

void ItemsToAttachments(TVersitParser& Parser, TvAttachments& Attachments) {
  Attachments.ClearAndFree();
  int32_t index = 0;
  // index carries the search position from one FindItem call to the next and must not be reset
  // inside the loop.
  while (TVersitItem* attach = Parser.FindItem("ATTACH", &index)) {
    auto attachment = core::MakeRef<TvAttachment>();
    ItemToAttachment(*attach, *attachment);
    // Detach gives up the local reference so that the list takes over the object; otherwise it
    // would be released at the end of this pass.
    Attachments.Add(attachment.Detach());
  }
}

std::string AlarmToText(const TvAlarm& Alarm, TVersitFormat Format, bool IsTask,
                        core::TDateTime Reference) {
  if (Format == vf7bit) {
    if (IsDuration(Alarm.Trigger)) {
      // A relative trigger needs the date it counts from.
      if (Reference == 0) return {};
      // Dates and offsets are both in days: a Reference of 45000.5 (noon) with a Trigger of -0.25
      // gives 45000.25, six hours earlier. fabs makes the result independent of the Reference's
      // sign.
      return DateTimeText(std::fabs(Reference) + Alarm.Trigger, true);
    }
    return DateTimeText(Alarm.Trigger, true);
  }
  TVersitParser* parser = &ScratchParser();
  parser->Content->ObjectType = "VALARM";
  parser->AddItem("DESCRIPTION", Alarm.Description);
  if (Alarm.Action != aaNone) parser->AddItem("ACTION", AlarmActionTexts[Alarm.Action]);
  TVersitItem* trigger = nullptr;
  FormatDateValue(vdtDuration, htfUTC, "TRIGGER", parser, Alarm.Trigger, &trigger);
  // Only a relative trigger needs to say what it counts from; an absolute one is written without
  // RELATED.
  if (trigger != nullptr && IsTask && IsDuration(Alarm.Trigger)) {
    parser->SetParameter(trigger, "RELATED", "END");
  }
  if (Alarm.LastAck != 0) {
    // With no parser and no name, FormatDateValue just returns the text, which is then added under
    // its own name.
    parser->AddItem("X-MOZ-LASTACK",
                    FormatDateValue(vdtDateTime, htfUTC, {}, nullptr, Alarm.LastAck));
  }
  switch (Alarm.Action) {
    case aaAudio:
    case aaProcedure:
      // ATTACH is written even when Target is empty, ATTENDEE below only when it is set.
      parser->AddItem("ATTACH", Alarm.Target);
      break;
    case aaEmail:
      if (!Alarm.Target.empty()) parser->AddItem("ATTENDEE", "mailto:" + Alarm.Target);
      break;
    // The remaining actions have no property for Target, so it is not written for them.
    default:
      break;
  }
  return BlockBody(*parser);
}

core::Ref<TvAlarm> TextToAlarm(std::string_view Text, TVersitFormat Format,
                               std::string_view ItemName, bool IsTask, core::TDateTime Start,
                               core::TDateTime End) {
  auto alarm = core::MakeRef<TvAlarm>();
  if (Format == vf7bit) {
    // The names are compared exactly, in upper case; any other item name gives aaNone.
    alarm->Action = ItemName == "AALARM" ? aaAudio : ItemName == "DALARM" ? aaDisplay : aaNone;
    // The time is the part before the first ';'. Without a ';' find returns npos and substr takes
    // the whole text.
    const std::string_view first = TrimmedView(Text.substr(0, Text.find(';')));
    // A date without time of day is an alarm at its midnight.
    const core::TDateTime time = std::fabs(ParseDateValue(first, vdtDateTime));
    // An alarm time more than ten years from the reference stays absolute:
    // as an offset it would read as a date.
    if (time != 0) {
      // An alarm at 45000.25 with a Start of 45000.5 gives -0.25, six hours before. With Start 0
      // the offset equals the full date, which is no duration, so the alarm stays absolute.
      const double offset = time - std::fabs(Start);
      alarm->Trigger = IsDuration(offset) ? offset : time;
    }
    return alarm;
  }
  TVersitParser* parser = &ScratchParser();
  parser->LoadFromString(Text);
  alarm->Description = parser->GetItemValue("DESCRIPTION");
  TVersitItem* action = nullptr;
  const std::string actionText = parser->GetItemValue("ACTION", &action);
  alarm->Action = action == nullptr || actionText.empty()
                      ? aaNone
                      : TAlarmAction(LookupValue(AlarmActionTexts, aaNone, actionText));
  TVersitItem* trigger = nullptr;
  alarm->Trigger = ParseDateValue(parser->GetItemValue("TRIGGER", &trigger), vdtDuration);
  // Without both dates, or with an absolute trigger, the value stays as it was read.
  if (trigger != nullptr && IsDuration(alarm->Trigger) && Start != 0 && End != 0) {
    const bool isEnd = EqualsAsciiNoCase(GetParameter(trigger, "RELATED"), "END");
    if (!IsTask) {
      // Moves the count from the end to the start: with Start 45000.5, End 45000.75 and a trigger
      // of -0.25 the result is 0, the moment the event begins.
      if (isEnd) alarm->Trigger = End - Start + alarm->Trigger;
    } else {
      alarm->Trigger += isEnd ? Start : End;
    }
  }
  // The limit is a whole day number, so 50424.5 becomes 50424, the midnight that begins that day.
  alarm->LastAck =
      std::min(ParseDateValue(parser->GetItemValue("X-MOZ-LASTACK"), vdtDateTime), LatestLastAck);
  switch (alarm->Action) {
    case aaAudio:
    case aaProcedure:
      alarm->Target = parser->GetItemValue("ATTACH");
      break;
    case aaEmail:
      alarm->Target = StripMailto(parser->GetItemValue("ATTENDEE"));
      break;
    default:
      break;
  }
  return alarm;
}

std::string FreeBusyToText(const TvFreeBusy& FreeBusy) {
  return DateTimeText(FreeBusy.StartTime, true) + "/" + DateTimeText(FreeBusy.EndTime, true);
}

core::Ref<TvFreeBusy> TextToFreeBusy(std::string_view Text) {
  auto period = core::MakeRef<TvFreeBusy>();
  const std::string_view first = Text.substr(0, Text.find(','));
  const size_t slash = first.find('/');
  // Without a '/' the substr takes the whole period, so the start is still read and EndTime is
  // left as created.
  period->StartTime = ParseDateValue(TrimmedView(first.substr(0, slash)), vdtDateTime);
  if (slash == std::string_view::npos) return period;
  const std::string_view end = TrimmedView(first.substr(slash + 1));
  // The first character tells the two forms apart: a duration begins with 'P' or a sign, a date
  // with a digit.
  if (!end.empty() && (end[0] == 'P' || end[0] == '+' || end[0] == '-')) {
    // A period of a start and a duration.
    if (period->StartTime != 0) {
      // A start of 45000.5 with "PT6H" (0.25 days) ends at 45000.75. Without a start there is
      // nothing to count from and EndTime stays untouched.
      period->EndTime = period->StartTime + ParseDateValue(end, vdtDuration);
    }
  } else {
    period->EndTime = ParseDateValue(end, vdtDateTime);
  }
  return period;
}

TVersitMultiItem* NameToItem(const TvCardName& Name, TVersitParser& Parser) {
  auto item = core::MakeRef<TVersitMultiItem>(&Parser);
  item->Name = "N";
  // The order here is the order in the written value and must match the indexes 0 to 4 that
  // ItemToName reads.
  const std::string* parts[] = {&Name.FamilyName, &Name.GivenName, &Name.AdditionalNames,
                                &Name.Prefix, &Name.Suffix};
  for (int32_t i = 0; i < 5; ++i) item->SetPart(i, *parts[i]);
  // The parser's list takes over the object; raw stays usable because the list keeps it.
  TVersitMultiItem* raw = item.Detach();
  Parser.Content->Items->Add(raw);
  // The parts are run together only to test whether any of them needs encoding; this text is not
  // written.
  AddSevenBitParameters(
      Parser, *raw,
      Name.FamilyName + Name.GivenName + Name.AdditionalNames + Name.Prefix + Name.Suffix);
  return raw;
}

core::Ref<TvCardName> ItemToName(const TVersitItem* Item) {
  auto name = core::MakeRef<TvCardName>();
  if (Item == nullptr) return name;
  std::vector<std::string> parts;
  if (const auto* multi = dynamic_cast<const TVersitMultiItem*>(Item)) {
    for (int32_t i = 0; i < 5; ++i) parts.push_back(multi->GetPart(i));
  } else {
    // A plain item: its value split at unescaped ';'.
    const std::string value = const_cast<TVersitItem*>(Item)->GetValue();
    std::string part;
    for (size_t i = 0; i < value.size(); ++i) {
      // A backslash makes the next character literal, so "a\;b;c" gives "a;b" and "c". A lone
      // backslash at the very end has nothing to escape and is kept.
      if (value[i] == '\\' && i + 1 < value.size()) {
        part += value[++i];
      } else if (value[i] == ';') {
        parts.push_back(part);
        part.clear();
      } else {
        part += value[i];
      }
    }
    // The last part has no ';' after it and is added here; an empty value gives one empty part.
    parts.push_back(part);
  }
  // Fills missing parts with empty texts and drops any beyond the fifth, so the indexes below are
  // in range.
  parts.resize(5);
  name->FamilyName = parts[0];
  name->GivenName = parts[1];
  name->AdditionalNames = parts[2];
  name->Prefix = parts[3];
  name->Suffix = parts[4];
  return name;
}

TVersitAttribute* AddAttribute(TVersitAttributeList& List, std::string_view Name,
                               std::string_view Value, std::string_view ItemName,
                               std::string_view ValueKey, uint8_t Kind) {
  TVersitAttribute* attribute = core::New<TVersitAttribute>();
  attribute->Name.assign(Name);
  attribute->Value.assign(Value);
  attribute->ItemName.assign(ItemName);
  attribute->ValueKey.assign(ValueKey);
  attribute->Kind = Kind;
  List.Add(attribute);
  return attribute;
}

TVersitItem* CategoriesToItem(std::string_view Categories, TVersitParser& Parser) {
  return TextListToItem("CATEGORIES", Categories, Parser);
}

TVersitItem* TextListToItem(std::string_view Name, std::string_view List, TVersitParser& Parser) {
  if (List.empty()) return nullptr;
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    const size_t stop = List.find(',', start);
    // At the last piece stop is npos; stop - start is then larger than what is left, and substr
    // stops at the end. "a, b,,c" gives "a", "b" and "c".
    const std::string_view piece = TrimmedView(List.substr(start, stop - start));
    if (!piece.empty()) pieces.push_back(piece);
    if (stop == std::string_view::npos) break;
    start = stop + 1;
  }
  // In the 7-bit form every piece is quoted-printable once any needs it.
  bool quoted = false;
  // ENCODING applies to the item as a whole, so plain and quoted-printable pieces cannot be mixed
  // in one value.
  for (std::string_view piece : pieces) quoted = quoted || NeedsQuotedPrintable(piece);
  const TVersitFormat format = Parser.Content->Format;
  std::string joined;
  for (std::string_view piece : pieces) {
    // Testing joined is enough to place the commas, since empty pieces were dropped above.
    if (!joined.empty()) joined += ',';
    joined += format == vf7bit && quoted ? EscapeQuotedValue(piece) : EscapeValue(piece, format);
  }
  TVersitItem* item = Parser.AddItem(Name, joined, vePlain);
  if (item != nullptr) AddSevenBitParameters(Parser, *item, List);
  return item;
}

TvCardPhone* FindPhone(const TvCardPhoneList& Phones, TVersitPhoneSet Types, bool Exact,
                       TVersitPhoneSet Excluded) {
  return FindByTypes<TvCardPhoneList, TvCardPhone>(Phones, Types, Exact, Excluded);
}

TvCardAddress* FindAddress(const TvCardAddressList& Addresses, TVersitAddressSet Types, bool Exact,
                           TVersitAddressSet Excluded) {
  return FindByTypes<TvCardAddressList, TvCardAddress>(Addresses, Types, Exact, Excluded);
}

}  // namespace versit
