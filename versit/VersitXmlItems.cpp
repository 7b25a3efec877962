/*
 * Converts the parts that XML items share between their element form and the versit objects:
 * time-zone records, sensitivity, categories, dates, bodies and escaped text. A zone goes from
 * Base64 text through the 172-byte record and TIME_ZONE_INFORMATION to a TvTimeZone with a
 * standard and a daylight part, and takes the same stages back. The date routines rely on such
 * zones through ZoneTimeToUTC and UTCToZoneTime. Where the dialects differ an EAS flag picks the
 * form, and element text is written through AddItemElement, so escaping happens in one place. No
 * state is kept between calls.
 */
#include "versit/VersitXmlItems.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/Base64.h"
#include "core/DateTimeText.h"
#include "core/StringEdits.h"
#include "core/StringEncodings.h"
#include "mail/MimeDates.h"
#include "mail/MimeHTML.h"
#include "mail/TNEFCompressedRTF.h"
#include "system/DateUtils.h"
#include "system/TimeZoneBias.h"
#include "versit/VersitDates.h"
#include "versit/VersitNote.h"
#include "versit/VersitRtf.h"

namespace versit {

namespace {

using sys::TSystemTime;

// --- the record's bytes

void Put16(std::string& Out, uint16_t Value) {
  // Low byte first, whatever the byte order of the machine: 0x07B2 is written as B2 07.
  Out.push_back(char(Value & 0xFF));
  Out.push_back(char(Value >> 8));
}

void Put32(std::string& Out, int32_t Value) {
  // Shifting the unsigned value keeps the two's complement bits of a negative bias: -60 is written
  // as C4 FF FF FF.
  const uint32_t v = uint32_t(Value);
  for (int shift = 0; shift < 32; shift += 8) Out.push_back(char((v >> shift) & 0xFF));
}

// Writes the full array, the zeros after the name included, so that a name takes 64 bytes and the
// fields behind it keep their offsets.
void PutName(std::string& Out, const char16_t (&Name)[32]) {
  for (const char16_t unit : Name) Put16(Out, uint16_t(unit));
}

void PutDate(std::string& Out, const TSystemTime& Date) {
  // The weekday comes before the day, as in SYSTEMTIME. TRecordReader::GetDate must read the
  // fields in this same order.
  for (const uint16_t field : {Date.wYear, Date.wMonth, Date.wDayOfWeek, Date.wDay, Date.wHour,
                               Date.wMinute, Date.wSecond, Date.wMilliseconds}) {
    Put16(Out, field);
  }
}

// Reads the little-endian fields of a buffer of exactly 172 bytes.
class TRecordReader {
 public:
  // Keeps only a view, so the buffer must outlive the reader. The getters index it without a
  // length test; TimeZoneInfoFromBytes therefore brings it to full size first.
  explicit TRecordReader(std::string_view Bytes) : bytes_(Bytes) {}
  uint16_t Get16() {
    // Without the casts to uint8_t a byte above 0x7F could be sign-extended, where char is signed,
    // and would overwrite the other half.
    const uint16_t v = uint16_t(uint8_t(bytes_[at_]) | (uint8_t(bytes_[at_ + 1]) << 8));
    at_ += 2;
    return v;
  }
  int32_t Get32() {
    uint32_t v = 0;
    // Starts at the highest byte, so that each shift makes room for the next lower one.
    for (int k = 3; k >= 0; --k) v = (v << 8) | uint8_t(bytes_[at_ + k]);
    at_ += 4;
    return int32_t(v);
  }
  void GetName(char16_t (&Name)[32]) {
    for (char16_t& unit : Name) unit = char16_t(Get16());
  }
  void GetDate(TSystemTime& Date) {
    for (uint16_t* field : {&Date.wYear, &Date.wMonth, &Date.wDayOfWeek, &Date.wDay, &Date.wHour,
                            &Date.wMinute, &Date.wSecond, &Date.wMilliseconds}) {
      *field = Get16();
    }
  }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

// --- names

std::string NameText(const char16_t (&Name)[32]) {
  // A name may fill all 32 units without a terminating zero, so the length is tested before the
  // unit is read.
  size_t length = 0;
  while (length < 32 && Name[length] != 0) ++length;
  return core::UTF16ToUTF8(std::u16string_view(Name, length));
}

// Cuts a longer name at 32 units and fills a shorter one with zeros. A name of 32 units leaves no
// terminator, which NameText accepts.
void SetName(char16_t (&Name)[32], std::string_view Text) {
  const std::u16string wide = core::UTF8ToUTF16(Text);
  for (size_t k = 0; k < 32; ++k) Name[k] = k < wide.size() ? wide[k] : u'\0';
}

// --- record to zone

core::TDateTime TimeOf(const TSystemTime& Date) {
  return sys::EncodeTime(Date.wHour, Date.wMinute, Date.wSecond, 0);
}

// A yearly change reaches the recurrence and its tables only with a month,
// weekday and day that can form a date.
void CheckYearlyChange(const TSystemTime& Date) {
  // Month 0 is not tested, because TimeZoneInfoToVTimeZone calls YearlyChange only with a nonzero
  // month. The weekday limit also bounds the shift that builds DayOfWeekMask.
  if (Date.wMonth > 12 || Date.wDayOfWeek > 6 || Date.wDay == 0 || Date.wDay > 31) {
    throw core::EConvertError("Invalid argument to date encode");
  }
}

// The 1970 date of a yearly change and its rule.
core::TDateTime YearlyChange(const TSystemTime& Date, TvRecurrence& Rule) {
  CheckYearlyChange(Date);
  // A weekday position becomes a real day of 1970: month 3, weekday 0 (Sunday) and day 2 give 8
  // March 1970.
  const core::TDateTime start =
      sys::EncodeDate(1970, Date.wMonth,
                      mail::NthWeekdayOfMonth(1970, Date.wMonth, Date.wDayOfWeek, Date.wDay)) +
      TimeOf(Date);
  // Days 1 to 5 are weekday positions and need the mask, where Sunday (0) gives 1 and Saturday (6)
  // gives 64. Larger values are plain days of the month and the weekday plays no part in the rule.
  if (Date.wDay <= 5) {
    Rule.RecurrenceType = rtYearDaily;
    Rule.Instance = Date.wDay;
    Rule.DayOfWeekMask = 1 << Date.wDayOfWeek;
  } else {
    Rule.RecurrenceType = rtYearMonthly;
    Rule.DayOfMonth = Date.wDay;
  }
  Rule.YearInterval = 1;
  Rule.MonthOfYear = Date.wMonth;
  return start;
}

// For a change that carries a year. The weekday field is ignored and no rule is set, so the change
// happens once.
core::TDateTime AbsoluteChange(const TSystemTime& Date) {
  return sys::EncodeDate(Date.wYear, Date.wMonth, Date.wDay) + TimeOf(Date);
}

// Minutes west of UTC as an offset east of UTC in days; the sum is taken in
// 64 bits, since both fields come from outside.
double OffsetOf(int32_t Bias, int32_t PartBias) {
  // A Bias of 300 with a PartBias of -60 gives -240/1440, a sixth of a day west: four hours behind
  // UTC.
  return -double(int64_t(Bias) + int64_t(PartBias)) / 1440;
}

// --- zone to record

sys::TDateTimeParts SplitStart(core::TDateTime Start) {
  sys::TDateTimeParts parts;
  // Drops the sign before decoding, and falls back to default parts for a value that cannot be
  // decoded, so a bad start date does not stop the conversion.
  if (!sys::TryDecodeDateTime(std::fabs(Start), parts)) parts = sys::TDateTimeParts();
  return parts;
}

// Days as whole minutes, the nearest one (half a minute away from zero); 0
// for what is no number or no 32-bit count.
int32_t RoundMinutes(double Days) {
  // An offset kept as a fraction of a day can come out just below a whole minute; truncation would
  // turn 59.9999 into 59. The limit below is symmetric, so the result is never the lowest int32_t
  // and callers can negate it.
  const double minutes = std::round(Days * 1440);
  if (!std::isfinite(minutes) || std::fabs(minutes) > std::numeric_limits<int32_t>::max()) {
    return 0;
  }
  return int32_t(minutes);
}

// Leaves wDayOfWeek and wMilliseconds as they are; VTimeZoneToTimeZoneInfo starts from a zeroed
// record.
void SetChange(TSystemTime& Date, int32_t Year, int32_t Month, int32_t Day, int32_t Hour,
               int32_t Minute) {
  Date.wYear = uint16_t(Year);
  Date.wMonth = uint16_t(Month);
  Date.wDay = uint16_t(Day);
  Date.wHour = uint16_t(Hour);
  Date.wMinute = uint16_t(Minute);
  Date.wSecond = 0;
}

bool HasRule(const TvTimeZoneData& Part) {
  return Part.Recurrence != nullptr && Part.Recurrence->RecurrenceType != rtNone;
}

// The record has no value for "the month's last day": a negative day of the
// month becomes 31, which the rules clip to each month's last day.
int32_t DayOfMonthField(int32_t DayOfMonth) {
  return DayOfMonth < 0 ? 31 : DayOfMonth;
}

// The day field of a rule-based change: the weekday position, else the day
// of the month.
void SetRuleChange(TSystemTime& Date, const TvRecurrence& Rule, int32_t Month,
                   const sys::TDateTimeParts& Start, bool SetYear) {
  Date.wMonth = uint16_t(Month);
  if (Rule.Instance != 0) {
    Date.wDay = uint16_t(Rule.Instance);
  } else {
    Date.wDay = uint16_t(DayOfMonthField(Rule.DayOfMonth));
    // A nonzero year makes TimeZoneInfoToVTimeZone take the field as one full date instead of a
    // yearly change. A weekday position is therefore written without a year.
    if (SetYear) Date.wYear = uint16_t(Start.Year);
  }
  Date.wDayOfWeek = uint16_t(FirstDay(Rule.DayOfWeekMask));
  Date.wHour = uint16_t(Start.Hour);
  Date.wMinute = uint16_t(Start.Minute);
  Date.wSecond = 0;
}

// --- bodies

uint32_t LittleEndian32(std::string_view Bytes, size_t At) {
  // Needs four bytes from At on; RichTextBody makes sure of them with its test for 16 bytes.
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | uint8_t(Bytes[At + k]);
  return v;
}

// The text of a rich-text body: RTF as it stands, else Base64 of RTF or of
// a compressed-RTF value; "" for anything else.
std::string RichTextBody(const std::string& Text) {
  if (IsRTF(Text)) return RTFToText(Text);
  std::string bytes = core::DecodeBase64(Text);
  // A compressed-RTF value starts with a 16-byte header: the uncompressed size at offset 4 and the
  // type at offset 8. Shorter data cannot have one and goes straight to the IsRTF test.
  if (bytes.size() >= 16) {
    const uint32_t type = LittleEndian32(bytes, 8);
    if (type == mail::RtfCompressedType) {
      bytes = mail::DecompressRTF(std::string_view(bytes).substr(16), LittleEndian32(bytes, 4));
    } else if (type == mail::RtfUncompressedType) {
      bytes.erase(0, 16);
    }
  }
  return IsRTF(bytes) ? RTFToText(bytes) : std::string();
}

// From must not be empty, or the search would never move on. Inserted text is not searched again.
void ReplaceAll(std::string& Text, std::string_view From, std::string_view To) {
  std::string out;
  size_t at = 0;
  for (size_t hit; (hit = Text.find(From, at)) != std::string::npos; at = hit + From.size()) {
    out.append(Text, at, hit - at);
    out.append(To);
  }
  // Still 0 only if nothing was found, and then Text stays untouched.
  if (at == 0) return;
  out.append(Text, at, std::string::npos);
  Text = std::move(out);
}

}  // namespace

// --- time-zone records

std::string TimeZoneInfoToBytes(const TIME_ZONE_INFORMATION& Info) {
  // The fields follow without padding: 4 + 64 + 16 + 4 + 64 + 16 + 4 = 172 bytes.
  // TimeZoneInfoFromBytes reads them in the same order.
  std::string out;
  out.reserve(TimeZoneInfoSize);
  Put32(out, Info.Bias);
  PutName(out, Info.StandardName);
  PutDate(out, Info.StandardDate);
  Put32(out, Info.StandardBias);
  PutName(out, Info.DaylightName);
  PutDate(out, Info.DaylightDate);
  Put32(out, Info.DaylightBias);
  return out;
}

TIME_ZONE_INFORMATION TimeZoneInfoFromBytes(std::string_view Bytes) {
  // Longer input is cut and shorter input padded with zeros, so missing fields read as 0; a record
  // that ends before the daylight date gives a zone without daylight time.
  std::string buffer(Bytes.substr(0, TimeZoneInfoSize));
  buffer.resize(TimeZoneInfoSize, '\0');
  TIME_ZONE_INFORMATION info{};
  TRecordReader reader(buffer);
  info.Bias = reader.Get32();
  reader.GetName(info.StandardName);
  reader.GetDate(info.StandardDate);
  info.StandardBias = reader.Get32();
  reader.GetName(info.DaylightName);
  reader.GetDate(info.DaylightDate);
  info.DaylightBias = reader.Get32();
  return info;
}

// Fills the standard part first and the daylight part only if its month is nonzero. Raises
// EConvertError for a yearly change whose fields cannot form a date.
core::Ref<TvTimeZone> TimeZoneInfoToVTimeZone(const TIME_ZONE_INFORMATION& Info) {
  auto zone = core::MakeRef<TvTimeZone>();
  TvTimeZoneData& standard = *zone->Standard;
  TvTimeZoneData& daylight = *zone->Daylight;
  standard.Defined = true;
  standard.TZName = NameText(Info.StandardName);
  zone->TZID = standard.TZName.empty() ? std::string("TZID") : standard.TZName;
  standard.OffsetTo = OffsetOf(Info.Bias, Info.StandardBias);
  // Holds for a zone without daylight time, where no change of offset takes place; the daylight
  // branch replaces it.
  standard.OffsetFrom = standard.OffsetTo;
  standard.Recurrence->RecurrenceType = rtNone;
  daylight.Defined = Info.DaylightDate.wMonth != 0;

  const TSystemTime& s = Info.StandardDate;
  // A year means a single dated change, a month without a year a yearly one. A yearly standard
  // change counts only beside a daylight part, as there is nothing to change back from otherwise.
  if (s.wYear != 0) {
    standard.Start = AbsoluteChange(s);
  } else if (s.wMonth != 0 && daylight.Defined) {
    standard.Start = YearlyChange(s, *standard.Recurrence);
  } else {
    // With a daylight part this point is reached only for a standard month of 0, and January
    // stands in for it. Without one the zone starts on 1 January 1970.
    const int32_t day =
        daylight.Defined ? mail::NthWeekdayOfMonth(1970, 1, s.wDayOfWeek, s.wDay) : 1;
    standard.Start = sys::EncodeDate(1970, 1, day) + TimeOf(s);
  }

  if (daylight.Defined) {
    daylight.TZName = NameText(Info.DaylightName);
    daylight.OffsetTo = OffsetOf(Info.Bias, Info.DaylightBias);
    daylight.OffsetFrom = standard.OffsetTo;
    // Each part starts from the other's offset. With a Bias of 300, a StandardBias of 0 and a
    // DaylightBias of -60, daylight goes from -5 to -4 hours and standard from -4 to -5.
    standard.OffsetFrom = daylight.OffsetTo;
    // Reset first, since only YearlyChange sets a rule; a dated change keeps rtNone.
    daylight.Recurrence->RecurrenceType = rtNone;
    const TSystemTime& d = Info.DaylightDate;
    daylight.Start = d.wYear != 0 ? AbsoluteChange(d) : YearlyChange(d, *daylight.Recurrence);
  }
  return zone;
}

core::Ref<TvTimeZone> LocalVTimeZone() {
  TIME_ZONE_INFORMATION info{};
  sys::GetTimeZoneInformation(info);
  return TimeZoneInfoToVTimeZone(info);
}

core::Ref<TvTimeZone> Base64ToVTimeZone(std::string_view Text) {
  // Empty text means the machine's own zone. Decoding it would instead give a zeroed record, a
  // zone with offset 0.
  if (Text.empty()) return LocalVTimeZone();
  return TimeZoneInfoToVTimeZone(TimeZoneInfoFromBytes(core::DecodeBase64(Text)));
}

TIME_ZONE_INFORMATION VTimeZoneToTimeZoneInfo(const TvTimeZone& Zone, bool NoYear,
                                              bool ClearStandardMonth) {
  TIME_ZONE_INFORMATION info{};
  if (Zone.Standard == nullptr) return info;
  const TvTimeZoneData& standard = *Zone.Standard;
  SetName(info.StandardName, standard.TZName);
  // Bias takes the whole standard offset, with the sign turned: -5 hours give 300. A StandardBias
  // that was read from a record thus comes back as part of Bias.
  info.Bias = -RoundMinutes(standard.OffsetTo);
  info.StandardBias = 0;
  const sys::TDateTimeParts s = SplitStart(standard.Start);
  const bool standardRule = HasRule(standard);
  // Only a start without a rule is written here. A standard rule waits until a daylight part is
  // found; without one the date stays zero.
  if (!standardRule) {
    SetChange(info.StandardDate, NoYear ? 0 : s.Year, s.Month, s.Day, s.Hour, s.Minute);
  }
  if (Zone.Daylight == nullptr || !Zone.Daylight->Defined) {
    // In TIME_ZONE_INFORMATION a standard month of 0 says that the zone has no daylight time. The
    // other date fields keep their values.
    if (ClearStandardMonth) info.StandardDate.wMonth = 0;
    return info;
  }
  const TvTimeZoneData& daylight = *Zone.Daylight;
  if (standardRule) {
    const TvRecurrence& rule = *standard.Recurrence;
    SetRuleChange(info.StandardDate, rule, rule.MonthOfYear, s, !NoYear);
  }
  SetName(info.DaylightName, daylight.TZName);
  // Relative to the standard offset, not to UTC: standard at -5 hours and daylight at -4 give -60.
  info.DaylightBias = -RoundMinutes(daylight.OffsetTo - standard.OffsetTo);
  const sys::TDateTimeParts d = SplitStart(daylight.Start);
  if (!HasRule(daylight)) {
    SetChange(info.DaylightDate, NoYear ? 0 : d.Year, d.Month, d.Day, d.Hour, d.Minute);
  } else {
    const TvRecurrence& rule = *daylight.Recurrence;
    // Used only if the daylight rule names no month. November (11) gives (11 + 12 + 5) % 12 + 1 =
    // 5, May; 0, for a standard part without a rule, gives 6. Adding 12 keeps a negative remainder
    // in range.
    const int32_t standardMonth = standardRule ? standard.Recurrence->MonthOfYear : 0;
    // Six months after the standard change, in 1 to 12.
    const int32_t month =
        rule.MonthOfYear != 0 ? rule.MonthOfYear : ((standardMonth % 12 + 12 + 5) % 12) + 1;
    // A standard change by weekday position carries no year, so a rule-based daylight change gets
    // none either.
    const bool standardByDay = !standardRule || standard.Recurrence->Instance == 0;
    SetRuleChange(info.DaylightDate, rule, month, d, standardByDay && !NoYear);
  }
  return info;
}

std::string VTimeZoneToBase64(const TvTimeZone& Zone, bool NoYear, bool ClearStandardMonth) {
  return core::EncodeBase64(
      TimeZoneInfoToBytes(VTimeZoneToTimeZoneInfo(Zone, NoYear, ClearStandardMonth)));
}

core::TDateTime ZoneTimeToUTC(const TvTimeZone& Zone, core::TDateTime Local) {
  // Zero stands for no date and must stay zero; an offset would turn it into a real-looking time.
  // With an offset of -5 hours, 12:00 on the zone's clock becomes 17:00 UTC.
  if (Local <= 0) return Local;
  return Local - Zone.GetOffset(Local, true, false);
}

core::TDateTime UTCToZoneTime(const TvTimeZone& Zone, core::TDateTime UTC) {
  if (UTC <= 0) return UTC;
  // The offset is looked up for a UTC time here, hence the last argument, which is false in
  // ZoneTimeToUTC. Near a change of offset the two lookups can differ for the same figures.
  return UTC + Zone.GetOffset(UTC, true, true);
}

// --- sensitivity and categories

TVersitClass SensitivityToVersitClass(int32_t Sensitivity) {
  // Values other than 2 and 3 read as public, so a 1 is written back as 0 by
  // VersitClassToSensitivity.
  switch (Sensitivity) {
    case 2:
      return vcPrivate;
    case 3:
      return vcConfidential;
    default:
      return vcPublic;
  }
}

int32_t VersitClassToSensitivity(TVersitClass Class) {
  switch (Class) {
    case vcPrivate:
      return 2;
    case vcConfidential:
      return 3;
    default:
      return 0;
  }
}

std::string ReadItemCategories(const streams::TXMLObject* Node, std::string_view Name, bool EAS) {
  if (!EAS) return streams::XMLChildValue(Node, Name);
  const streams::TXMLObject* list = Node != nullptr ? Node->FindChild(Name) : nullptr;
  if (list == nullptr) return {};
  std::string result;
  for (const streams::TXMLObject* child : list->Children()) {
    if (child->Name().empty()) continue;  // text beside the elements
    // Adds a comma after each element, an empty one included; the last comma is removed after the
    // loop.
    result += child->GetText();
    result += ',';
  }
  if (!result.empty()) result.pop_back();
  return result;
}

void WriteItemCategories(streams::TXMLObject& Parent, std::string_view Name, std::string_view Text,
                         bool EAS) {
  if (!EAS) {
    AddItemElement(Parent, Name, Text, false);
    return;
  }
  // The list element is added even if no category follows.
  streams::TXMLObject* list = Parent.AddChild(Name);
  while (!Text.empty()) {
    const size_t comma = Text.find(',');
    // Without a comma substr takes the whole rest. Empty pieces are skipped: "a, ,b" gives two
    // Category elements, a and b.
    const std::string item = core::TrimBlanks(Text.substr(0, comma));
    if (!item.empty()) AddItemElement(*list, "Category", item, true);
    if (comma == std::string_view::npos) break;
    Text.remove_prefix(comma + 1);
  }
}

// --- dates

core::TDateTime ParseItemDate(std::string_view Text, bool DateTime) {
  if (DateTime) return std::fabs(ParseDateValue(Text, vdtDateTime));
  return ParseDateValue(Text, vdtDate);
}

std::string FormatItemDate(core::TDateTime Value, bool XML) {
  if (!XML) return FormatDateValue(vdtDate, htfUTC, {}, nullptr, Value);
  if (Value == 0) return {};
  sys::TDateTimeParts p;
  // The XML form takes Value as the machine's local time and adds the bias to reach UTC: 12:00
  // with a bias of five hours is written as 17:00. A value that cannot be decoded gives "".
  if (!sys::TryDecodeDateTime(Value + sys::TimeZoneBias(Value), p)) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", p.Year, p.Month, p.Day,
                p.Hour, p.Minute, p.Second);
  return text;
}

std::string WriteItemDate(bool EAS, TvtHelperTimeFormat TimeFormat, const TvTimeZone* TimeZone,
                          bool Extended, bool FromLocal, core::TDateTime Value) {
  if (EAS) {
    // Every EAS form is UTC: a zoned time is taken to its instant first.
    Value = std::fabs(Value);
    if (TimeFormat == htfTZ && TimeZone != nullptr) Value = ZoneTimeToUTC(*TimeZone, Value);
    if (Extended) {
      // FormatItemDate adds the machine's bias, so a UTC value has to lose it first, unless
      // FromLocal says that it is local already. Zero is left alone, since FormatItemDate writes
      // "" only for exactly 0.
      if (Value > 0 && !FromLocal) Value -= sys::TimeZoneBias(Value);
      return FormatItemDate(Value, true);
    }
    TimeFormat = htfUTC;
  }
  return FormatDateValue(vdtDateTime, TimeFormat, {}, nullptr, Value);
}

core::TDateTime ReadItemDate(std::string_view Text, bool EAS, TvtHelperTimeFormat* TimeFormat,
                             const TvTimeZone* TimeZone, bool AllDay, bool KeepValue) {
  // The caller's format is the starting value for the parser and floating is the default.
  TvtHelperTimeFormat format = TimeFormat != nullptr ? *TimeFormat : htfFloating;
  core::TDateTime value = ParseDateValue(Text, vdtDateTime, &format);
  if (TimeZone != nullptr && value != 0) {
    // A UTC time of a zoned item is that instant on the zone's clock.
    if (format == htfUTC) value = UTCToZoneTime(*TimeZone, value);
    // A time without "Z" keeps its figures and counts as being on the zone's clock.
    format = htfTZ;
  }
  // Text that gives no date leaves the caller's format as it was.
  if (TimeFormat != nullptr && value != 0) *TimeFormat = format;
  if (EAS && AllDay) {
    // Replaces the zone result above: the text is read afresh and, unless KeepValue is set,
    // shifted by the machine's bias. TimeFormat keeps what was set before.
    value = ParseItemDate(Text, true);
    if (!KeepValue && value != 0) value += sys::TimeZoneBias(value);
  }
  return value;
}

// --- bodies and texts

void ReadItemBody(const streams::TXMLObject* Node, TXVersitParser& Target) {
  // Target may be an object that is being updated; its old HTML must not stay beside a new plain
  // or rich-text body.
  Target.HTMLDescription.clear();
  const std::string type = ItemValue(Node, "Type");
  if (type == "3") {
    Target.Description = RichTextBody(ItemValue(Node, "Data"));
  } else if (type == "2") {
    Target.HTMLDescription = ItemValue(Node, "Data");
    // An HTML body fills both fields: the HTML as received and the plain text derived from it.
    Target.Description = mail::HTMLToUTF8(Target.HTMLDescription, {});
  } else if (!type.empty()) {
    Target.Description = ItemValue(Node, "Data");
  } else {
    // Without a "Type" the item has the flat form: "Body" wins, and "CompressedRTF" is used only
    // if that is empty.
    Target.Description = ItemValue(Node, "Body");
    if (Target.Description.empty()) {
      Target.Description = RichTextBody(ItemValue(Node, "CompressedRTF"));
    }
  }
}

void WriteItemBody(streams::TXMLObject& Item, const TXVersitParser& Source, bool HTML, bool EAS) {
  streams::TXMLObject& body = *Item.AddChild("AirSyncBase:Body");
  // The body element has been added by now, so an item without text still carries an empty one.
  if (!HTML && Source.Description.empty()) return;
  AddItemElement(Item, "AirSyncBase:NativeBodyType", "2", EAS);
  if (HTML) {
    std::string data = Source.HTMLDescription;
    // Falls back from the HTML to the converted plain text and then to a bare document, so "Data"
    // is not written empty.
    if (data.empty()) {
      data = Source.Description.empty() ? std::string("<HTML></HTML>")
                                        : mail::TextToHTML(Source.Description);
    }
    AddItemElement(body, "Type", "2", EAS);
    AddItemElement(body, "Data", data, EAS);
  } else {
    AddItemElement(body, "Type", "1", EAS);
    AddItemElement(body, "Data", Source.Description, EAS);
  }
}

std::string TextToVNote(std::string_view Text) {
  auto note = core::MakeRef<TvNote>();
  note->Description = std::string(Text);
  return note->SaveToString(true, false);
}

// Leaves "&amp;", "&lt;" and "&gt;" in place, so the text stays valid inside an element. A literal
// "&quot;" in a value arrives here as "&amp;quot;", which does not match and survives.
std::string DecodeSIFEntities(std::string_view Text) {
  std::string result(Text);
  ReplaceAll(result, "&apos;", "'");
  ReplaceAll(result, "&quot;", "\"");
  ReplaceAll(result, "&#13;", "\r");
  ReplaceAll(result, "&#10;", "\n");
  return result;
}

// --- elements of the two dialects

std::string CutUTF8(std::string_view Text, size_t Length) {
  // Past this test Text[Length] exists and is the first byte to be dropped. While it is a
  // continuation byte the cut moves back: the bytes 61 C3 A9 cut at 2 give only 61.
  if (Text.size() <= Length) return std::string(Text);
  while (Length > 0 && (uint8_t(Text[Length]) & 0xC0) == 0x80) --Length;
  return std::string(Text.substr(0, Length));
}

// Expects raw text, as a value that is already escaped would be escaped twice. The SIF step has to
// come last, because it undoes part of the escaping.
std::string ItemText(std::string_view Text, bool EAS) {
  const std::string escaped = streams::XMLEncode(Text);
  return EAS ? escaped : DecodeSIFEntities(escaped);
}

streams::TXMLObject* AddItemElement(streams::TXMLObject& Parent, std::string_view Name,
                                    std::string_view Value, bool EAS) {
  // xetNone, because ItemText has already done the escaping.
  return Parent.AddChild(Name, ItemText(Value, EAS), streams::xetNone);
}

std::string ItemValue(const streams::TXMLObject* Node, std::string_view Name) {
  return streams::XMLChildValue(Node, Name);
}

std::string SaveItemDocument(const streams::TXMLObject& Document) {
  return Document.SaveToString(true, false, 0);
}

// Skips the XML declaration and unnamed nodes such as text; null if no element is left. The result
// points into Document and must not be used after it is gone.
streams::TXMLObject* ItemElement(const streams::TXMLObject& Document) {
  for (streams::TXMLObject* child : Document.Children()) {
    if (!child->Name().empty() && child->ObjectType() != streams::xtXMLDeclaration) return child;
  }
  return nullptr;
}

}  // namespace versit
