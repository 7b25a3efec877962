#include "versit/VersitItems.h"

#include "core/StringEdits.h"
#include "core/StringFormat.h"
#include "streams/StreamTools.h"
#include "versit/VersitEscaping.h"
#include "versit/VersitParser.h"

namespace versit {

namespace {

// The longest physical piece of a folded value.
constexpr size_t kFoldWidth = 160;

bool IsUTF8Continuation(char c) {
  return (uint8_t(c) & 0xC0) == 0x80;
}

// Where the piece that starts at Start and may take Width bytes ends: never
// before a UTF-8 continuation byte, never inside "=XX", never right after a
// CR. A piece keeps at least one character.
size_t FoldCut(std::string_view S, size_t Start, size_t Width) {
  if (S.size() - Start <= Width) return S.size();
  size_t cut = Start + Width;
  while (cut > Start + 1 && IsUTF8Continuation(S[cut])) --cut;
  for (size_t back = 1; back <= 2 && cut - back > Start; ++back) {
    if (S[cut - back] == '=') {
      cut -= back;
      break;
    }
  }
  if (cut > Start + 1 && S[cut - 1] == '\r') --cut;
  if (cut <= Start) {
    // One character longer than the width: keep it whole.
    cut = Start + 1;
    while (cut < S.size() && IsUTF8Continuation(S[cut])) ++cut;
  }
  return cut;
}

}  // namespace

// Long values are cut into pieces joined by CR LF and one blank; only that
// blank and line end belong to the fold, so the value keeps its own leading
// and trailing blanks.
std::string FoldVersitValue(std::string_view Text) {
  std::string out;
  AppendFoldedValue(out, Text);
  return out;
}

void AppendFoldedValue(std::string& Out, std::string_view Text) {
  if (Text.size() <= kFoldWidth) {
    Out += Text;
    return;
  }
  std::string& out = Out;
  out.reserve(out.size() + Text.size() + Text.size() / kFoldWidth * 3 + 3);
  // A value that holds lines of its own (a nested block written as it
  // stands) is folded line by line, so that no fold lands in a line end.
  size_t line = 0;
  while (line <= Text.size()) {
    size_t end = Text.find("\r\n", line);
    if (end == std::string_view::npos) end = Text.size();
    if (line > 0) out += "\r\n";
    const std::string_view piece = Text.substr(line, end - line);
    size_t start = 0;
    while (start < piece.size()) {
      const size_t cut = FoldCut(piece, start, kFoldWidth);
      if (start > 0) out += "\r\n ";
      out.append(piece.substr(start, cut - start));
      start = cut;
    }
    line = end + 2;
  }
}

// ---------------------------------------------------------------------------
// TVersitItem

TVersitItem::TVersitItem(TVersitParser* AOwner) : Owner(AOwner) {}

TVersitItem::~TVersitItem() {
  if (TVersitAttributeList* params = Params.IfMade()) params->ClearAndFree();
}

TVersitFormat TVersitItem::OwnerFormat() const {
  return Owner != nullptr ? Owner->Content->Format : vf8bit;
}

std::string TVersitItem::GetWriteValue() {
  if (Encoding == veBase64 || Encoding == vePlain) return GetValue();
  return FoldVersitValue(EscapeValue(GetValue(), OwnerFormat()));
}

std::string TVersitItem::GetValue() {
  if (Stream) return streams::TStreamTools::StreamToString(Stream.get(), 0, 0);
  return Value;
}

void TVersitItem::SetValue(std::string_view Text) {
  Stream.reset();
  Value.assign(Text);
}

void TVersitItem::SetStream(std::unique_ptr<core::TStream> AStream) {
  Stream = std::move(AStream);
}

// ---------------------------------------------------------------------------
// TVersitMultiItem

std::string TVersitMultiItem::GetWriteValue() {
  return GetValue();
}

std::string TVersitMultiItem::GetValue() {
  const TVersitFormat format = OwnerFormat();
  // In the 7-bit form the item is marked quoted-printable as a whole once a
  // part needs it, so every part is encoded then.
  bool quoted = false;
  if (format == vf7bit) {
    for (int32_t i = 0; i < Parts.Count() && !quoted; ++i)
      quoted = NeedsQuotedPrintable(Parts.Strings(i));
  }
  std::string out;
  for (int32_t i = 0; i < Parts.Count(); ++i) {
    if (i > 0) out += ';';
    out += quoted ? EscapeQuotedValue(Parts.Strings(i)) : EscapeValue(Parts.Strings(i), format);
  }
  return out;
}

std::string TVersitMultiItem::GetPart(int32_t Index) const {
  if (Index < 0 || Index >= Parts.Count()) return "";
  return Parts.Strings(Index);
}

void TVersitMultiItem::SetPart(int32_t Index, std::string_view Text) {
  if (Index < 0) return;
  while (Parts.Count() <= Index) Parts.Add("");
  Parts.SetStrings(Index, std::string(Text));
}

// ---------------------------------------------------------------------------
// TVersitContent

TVersitContent::TVersitContent() : Items(core::MakeRef<TVersitItemList>()) {}

TVersitContent::~TVersitContent() {
  if (Items) Items->ClearAndFree();
}

// ---------------------------------------------------------------------------
// Attachments and organisations

std::string TvAttachment::GetValue() {
  if (Stream) return streams::TStreamTools::StreamToString(Stream.get(), 0, 0);
  return Data;
}

void TvAttachment::SetValue(std::string_view Text) {
  FreeStream();
  Data.assign(Text);
}

void TvAttachment::SetStream(std::unique_ptr<core::TStream> AStream) {
  Stream = std::move(AStream);
}

core::TStream* TvAttachment::GetStream() {
  if (!Stream) {
    Stream = streams::TStreamTools::StringToStream(Data);
    Data.clear();
  }
  return Stream.get();
}

void TvAttachment::Clear() {
  FreeStream();
  FileName.clear();
}

TvCardOrg::TvCardOrg() : Logo(core::MakeRef<TvAttachment>()) {}

void TvCardOrg::Clear() {
  Logo->Clear();
  Name.clear();
  SubUnit.clear();
  Unit.clear();
  Role.clear();
  Title.clear();
}

void TvAttendee::Assign(const TvAttendee& Source) {
  Agent = Source.Agent;
  Name = Source.Name;
  Role = Source.Role;
  RSVP = Source.RSVP;
  Status = Source.Status;
  Email = Source.Email;
  SentBy = Source.SentBy;
}

// ---------------------------------------------------------------------------
// Recurrence rules and time zones

void TvRecurrence::Reset() {
  DayOfWeekMask = DayOfMonth = MonthOfYear = MonthInterval = Occurrences = 0;
  RecurrenceType = rtNone;
  Until = 0;
  Instance = WeekInterval = YearInterval = 0;
}

void TvRecurrence::Assign(const TvRecurrence& Source) {
  DayOfWeekMask = Source.DayOfWeekMask;
  DayOfMonth = Source.DayOfMonth;
  MonthOfYear = Source.MonthOfYear;
  MonthInterval = Source.MonthInterval;
  Occurrences = Source.Occurrences;
  RecurrenceType = Source.RecurrenceType;
  Until = Source.Until;
  Instance = Source.Instance;
  WeekInterval = Source.WeekInterval;
  YearInterval = Source.YearInterval;
}

std::string TvRecurrence::KeyText() const {
  return std::to_string(int(RecurrenceType)) + ';' + std::to_string(DayOfMonth) + ';' +
         std::to_string(DayOfWeekMask) + ';' + std::to_string(WeekInterval) + ';' +
         std::to_string(Instance) + ';' + std::to_string(MonthInterval) + ';' +
         std::to_string(MonthOfYear) + ';' + std::to_string(YearInterval) + ';' +
         core::FloatToStr(Until) + ';' + std::to_string(Occurrences);
}

TvTimeZoneData::TvTimeZoneData() : Recurrence(core::MakeRef<TvRecurrence>()) {}

void TvTimeZoneData::Assign(const TvTimeZoneData& Source) {
  Defined = Source.Defined;
  Start = Source.Start;
  Recurrence->Assign(*Source.Recurrence);
  TZName = Source.TZName;
  OffsetFrom = Source.OffsetFrom;
  OffsetTo = Source.OffsetTo;
}

std::string TvTimeZoneData::KeyText() const {
  return core::FloatToStr(OffsetFrom) + ';' + core::FloatToStr(OffsetTo) + ';' +
         core::FloatToStr(Start) + ';' + Recurrence->KeyText();
}

TvTimeZone::TvTimeZone()
    : Daylight(core::MakeRef<TvTimeZoneData>()), Standard(core::MakeRef<TvTimeZoneData>()) {}

void TvTimeZone::Assign(const TvTimeZone& Source) {
  TZID = Source.TZID;
  TZURL = Source.TZURL;
  Daylight->Assign(*Source.Daylight);
  Standard->Assign(*Source.Standard);
}

std::string TvCardURLList::GetText(std::string_view Separator) const {
  std::string out;
  for (int32_t i = 0; i < Count(); ++i) {
    out += GetItem(i)->Address;
    out += Separator;
  }
  return core::TrimFast(std::move(out));
}

void TvCardURLList::SetText(std::string_view Text, std::string_view Separator) {
  ClearAndFree();
  if (Text.empty()) return;
  if (Separator.empty()) Separator = ",";
  size_t start = 0;
  while (start <= Text.size()) {
    size_t end = Text.find(Separator, start);
    if (end == std::string_view::npos) end = Text.size();
    auto url = core::New<TvCardURL>();
    url->Address = core::TrimFast(std::string(Text.substr(start, end - start)));
    Add(url);
    start = end + Separator.size();
  }
}

}  // namespace versit
