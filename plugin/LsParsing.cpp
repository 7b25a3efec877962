/*
 * Turns the output of ls into TFileItem entries. TLsParser skips lines that do not look like
 * entries, settles the column layout on the first entry line and reads every later line by that
 * layout. Each parsed entry is held back until the next line arrives, because only that line shows
 * whether the name was cut by a line feed; Finish must therefore follow the last line.
 * ListingLines and ParseListing run the parser over a whole output, and the small functions for
 * colors, escapes and mode bits also stand alone.
 */
#include "plugin/LsParsing.h"

#include <array>
#include <limits>

#include "core/StringTokens.h"
#include "mail/MimeDates.h"
#include "plugin/ADBLib.h"
#include "system/DateUtils.h"

namespace plugin {

namespace {

// The columns of one line: enough for the name column of every format (at
// most column 11, busybox's device node) and the one before it.
constexpr int MaxColumns = 16;

// The columns are views into the line. An index outside the columns found gives an empty text,
// which the number functions read as 0, so Parse can ask for columns that a short line does not
// have.
struct TColumns {
  std::array<std::string_view, MaxColumns> Text;
  std::array<size_t, MaxColumns> End{};  // offset just past each column
  int Count = 0;

  std::string_view operator[](int Index) const {
    return Index >= 0 && Index < Count ? Text[size_t(Index)] : std::string_view();
  }
};

// A run of blanks separates two columns once. The end offsets are kept as well because a name may
// hold blanks itself and has to be cut from the line, not put together from columns.
TColumns SplitColumns(std::string_view Line) {
  TColumns columns;
  size_t i = 0;
  while (columns.Count < MaxColumns) {
    while (i < Line.size() && Line[i] == ' ') ++i;
    if (i >= Line.size()) break;
    const size_t start = i;
    while (i < Line.size() && Line[i] != ' ') ++i;
    columns.Text[size_t(columns.Count)] = Line.substr(start, i - start);
    columns.End[size_t(columns.Count)] = i;
    ++columns.Count;
  }
  return columns;
}

// The name: from one blank after the end of column Index - 1 to the end.
std::string_view NameFrom(std::string_view Line, const TColumns& Columns, int Index) {
  // Index may equal Count: a name made only of blanks forms no column but still follows the last
  // one.
  if (Index < 1 || Index > Columns.Count) return {};
  const size_t start = Columns.End[size_t(Index - 1)] + 1;
  return start < Line.size() ? Line.substr(start) : std::string_view();
}

bool IsNumber(std::string_view Text) {
  if (Text.empty()) return false;
  for (char c : Text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The decimal value of Text; 0 when it is no number or too large.
int64_t DecimalOrZero(std::string_view Text) {
  // Eighteen digits fit into int64_t whatever they are, so the loop below cannot overflow.
  if (!IsNumber(Text) || Text.size() > 18) return 0;
  int64_t value = 0;
  for (char c : Text) value = value * 10 + (c - '0');
  return value;
}

// A value above the 32-bit range becomes 0 instead of being cut to its low bits.
int32_t SmallNumber(std::string_view Text) {
  const int64_t value = DecimalOrZero(Text);
  return value <= std::numeric_limits<int32_t>::max() ? int32_t(value) : 0;
}

bool Holds(std::string_view Text, char C) {
  return Text.find(C) != std::string_view::npos;
}

bool EndsWithComma(std::string_view Text) {
  return !Text.empty() && Text.back() == ',';
}

// Up to Count numbers of Text separated by Separator (missing ones 0).
template <size_t Count>
std::array<int32_t, Count> Fields(std::string_view Text, char Separator) {
  // Numbers beyond Count are ignored: with Count 2 and ":", "12:34:56" gives 12 and 34. A part
  // that is no number gives 0.
  std::array<int32_t, Count> values{};
  for (size_t i = 0; i < Count; ++i) {
    const size_t cut = Text.find(Separator);
    values[i] = SmallNumber(Text.substr(0, cut));
    if (cut == std::string_view::npos) break;
    Text.remove_prefix(cut + 1);
  }
  return values;
}

// Date plus time of day; 0 when either is not valid.
core::TDateTime Compose(int32_t Year, int32_t Month, int32_t Day, int32_t Hour, int32_t Minute,
                        int32_t Second) {
  core::TDateTime date = 0, time = 0;
  if (!sys::TryEncodeDate(Year, Month, Day, date)) return 0;
  if (!sys::TryEncodeTime(Hour, Minute, Second, 0, time)) return 0;
  return sys::ComposeDateTime(date, time);
}

int32_t Month(std::string_view Name) {
  return mail::MonthNameToNumber(Name, 1);
}

// The position of the first " ->" of a link's name column; with escaped
// names one whose blank is escaped does not count.
size_t LinkArrow(std::string_view Name, bool Escaped) {
  size_t at = Name.find(" ->");
  while (Escaped && at != std::string_view::npos) {
    size_t backslashes = 0;
    while (backslashes < at && Name[at - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) break;
    at = Name.find(" ->", at + 1);
  }
  return at;
}

int OctalDigit(char C) {
  return C >= '0' && C <= '7' ? C - '0' : -1;
}

}  // namespace

std::string LsParamsVariant(int32_t Index, const TPluginSettings& Settings) {
  // An index of -1 stands for the variant in the settings; if that is negative too, the result is
  // empty.
  if (Index == -1) Index = Settings.BusyBoxLS;
  if (Index < 0) return {};
  return core::GetToken(Settings.LsParams, Index, '|');
}

bool IsListLine(std::string_view Line) {
  if (Line.empty()) return false;
  switch (Line[0]) {
    case '-':
    case 'l':
    case 'p':
    case 's':
    case 'b':
    case 'c':
    case 'd':
      break;
    default:
      return false;
  }
  // The rest of the first column is the permission string: an error line
  // such as "ls: x: Permission denied" is no entry, and must not decide the
  // listing's format.
  size_t i = 1;
  while (i < Line.size() && Line[i] != ' ') {
    switch (Line[i]) {
      case '-':
      case 'r':
      case 'w':
      case 'x':
      case 's':
      case 'S':
      case 't':
      case 'T':
      case '?':
        break;
      default:
        // An access-list or security-context mark may follow the ten.
        if (i != 10) return false;
    }
    ++i;
  }
  // i is now the length of the first column: 10 for "drwxr-xr-x", 11 with a mark as in
  // "drwxr-xr-x+".
  if (i < 10 || i > 11) return false;
  // Five columns are what the shortest layout has in front of the name: permissions, owner, group,
  // date and time. A line without a name can pass here; Parse then drops it for its empty name.
  int columns = 1;
  while (columns < 5) {
    while (i < Line.size() && Line[i] == ' ') ++i;
    if (i >= Line.size()) return false;
    while (i < Line.size() && Line[i] != ' ') ++i;
    ++columns;
  }
  return true;
}

std::string StripColors(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  size_t i = 0;
  while (i < Text.size()) {
    if (Text[i] == '\x1b' && i + 1 < Text.size() && Text[i + 1] == '[') {
      // The sequence is skipped up to and including its "m". When no "m" follows, the escape byte
      // is copied like other text.
      const size_t end = Text.find('m', i + 2);
      if (end != std::string_view::npos) {
        i = end + 1;
        continue;
      }
    }
    out += Text[i++];
  }
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return out;
}

std::string RemoveEscapes(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (Text[i] != '\\' || i + 1 == Text.size()) {
      out += Text[i];
      continue;
    }
    const char next = Text[++i];
    // i stands on the first digit here, and all three digits must be present. "a\040b" becomes "a
    // b", as 0, 4 and 0 make 32; the two further digits are then skipped and the loop steps past
    // the first.
    if (i + 2 < Text.size() && OctalDigit(next) >= 0 && OctalDigit(Text[i + 1]) >= 0 &&
        OctalDigit(Text[i + 2]) >= 0) {
      out +=
          char((OctalDigit(next) << 6) | (OctalDigit(Text[i + 1]) << 3) | OctalDigit(Text[i + 2]));
      i += 2;
      continue;
    }
    switch (next) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'e':
        out += '\x1b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      default:
        // Other characters stand for themselves, which turns an escaped blank into a blank and a
        // double backslash into one.
        out += next;
    }
  }
  return out;
}

// Removes one trailing slash and records it as the folder attribute. The name "/" becomes empty,
// and Parse leaves such an entry out.
void CheckDirectorySlash(std::string& Name, int32_t& Attributes) {
  if (Name.empty() || Name.back() != '/') return;
  Name.pop_back();
  Attributes |= faItemFolder;
}

int32_t ParseModeString(std::string_view Text) {
  if (Text.size() < 10) return 0;
  // Positions count from 1, and position 1 is the type letter, so the owner's bits begin at 2.
  const auto at = [&](int Position) { return Text[size_t(Position - 1)]; };
  int32_t mode = 0;
  if (at(2) != '-') mode |= 0400;
  if (at(3) != '-') mode |= 0200;
  // The execute place holds two facts: a small "s" or "t" means the special bit together with
  // execute, a capital one the special bit alone. "-rwsr-xr-x" gives 04755, "-rwSr--r--" gives
  // 04644.
  if (at(4) == 's' || at(4) == 'x') mode |= 0100;
  if (at(4) == 'S' || at(4) == 's') mode |= 04000;
  if (at(5) != '-') mode |= 040;
  if (at(6) != '-') mode |= 020;
  if (at(7) == 's' || at(7) == 'x') mode |= 010;
  if (at(7) == 'S' || at(7) == 's') mode |= 02000;
  if (at(8) != '-') mode |= 04;
  if (at(9) != '-') mode |= 02;
  if (at(10) == 't' || at(10) == 'x') mode |= 01;
  if (at(10) == 'T' || at(10) == 't') mode |= 01000;
  return mode;
}

// The special bits make a leading digit only when one of them is set; otherwise Prefix takes that
// place. With Prefix "0", 0755 gives "0755" and 04755 gives "4755".
std::string ModeToOctal(int32_t Mode, std::string_view Prefix) {
  const uint32_t mode = uint32_t(Mode);
  std::string text;
  if (((mode >> 9) & 07) != 0)
    text += char('0' + ((mode >> 9) & 07));
  else
    text += Prefix;
  text += char('0' + ((mode >> 6) & 07));
  text += char('0' + ((mode >> 3) & 07));
  text += char('0' + (mode & 07));
  return text;
}

// ---------------------------------------------------------------------------
// TLsParser

TLsParser::TLsParser(const TLsParseOptions& Options, TSink Sink, void* Context)
    : options_(Options), sink_(Sink), context_(Context) {
  // The year is taken once, here, and later completes dates that show a time of day but no year.
  if (options_.Now == 0) options_.Now = sys::Now();
  sys::TDateTimeParts now;
  if (sys::TryDecodeDateTime(options_.Now, now)) current_year_ = now.Year;
}

TLsParser::~TLsParser() = default;

// The sink becomes the owner of the reference that Detach gives up; the sink in ParseListing
// adopts it.
void TLsParser::Flush() {
  if (pending_) sink_(context_, pending_.Detach());
}

void TLsParser::Finish() {
  Flush();
}

void TLsParser::Line(std::string_view Text) {
  if (!Text.empty() && Text.back() == '\r') Text.remove_suffix(1);
  if (!IsListLine(Text)) {
    // The rest of a name that held a line feed: the part before it names
    // no entry of the folder.
    if (pending_) {
      ADBLog("ls: \"" + pending_->Name +
             "\" is followed by a line that is no entry (a name with a line feed): left out");
      // An empty line has this effect too, so blank lines should be filtered out first, as
      // ListingLines does.
      pending_ = nullptr;
    }
    return;
  }
  // A new entry line shows that the name before it was complete, so that entry can go to the sink
  // now. This must precede the assignment, which would otherwise drop it.
  Flush();
  pending_ = core::Ref<TFileItem>::Adopt(Parse(Text));
}

// Returns an entry that the caller owns, or null for one to be left out. Line has checked the text
// with IsListLine before, so the first character is there to be read.
TFileItem* TLsParser::Parse(std::string_view Text) {
  const TColumns c = SplitColumns(Text);
  if (format_ == lfUnknown) {
    // A number in the second column is the link count, which lfA and lfB have and lfC lacks. With
    // a link count, a "-" in the date column means a numeric date: "2024-01-02" selects lfB, "Jan"
    // selects lfA. The choice holds for all later lines.
    if (!IsNumber(c[1])) {
      format_ = lfC;
    } else {
      // A device node's minor number is one more column.
      const int shift = EndsWithComma(c[4]) ? 1 : 0;
      if (Holds(c[5 + shift], '-')) {
        format_ = lfB;
        const std::string_view zone = c[7 + shift];
        // A zone is a sign and four digits, such as "+0100". It only moves the name one column to
        // the right; its value is not applied to the time.
        zone_ = zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') && IsNumber(zone.substr(1));
      } else {
        format_ = lfA;
      }
    }
  }

  auto* item = core::New<TFileItem>();
  // The holder owns the item from here on, so each early return of null releases it.
  core::Ref<TFileItem> holder = core::Ref<TFileItem>::Adopt(item);
  std::string_view name;
  switch (format_) {
    case lfA: {
      int offset = 0;
      // A device node shows "major, minor" in place of a size. The comma after the major number
      // gives it away, and all later columns move by one.
      if (EndsWithComma(c[4]))
        offset = 1;
      else
        item->Size = DecimalOrZero(c[4]);
      // This layout has a weekday before the month and the year after the time, so the name is two
      // columns further on: column 10, or 11 for a device node.
      if (options_.BusyboxMode) offset += 2;
      name = NameFrom(Text, c, offset + 8);
      item->Owner = c[2];
      item->Group = c[3];
      if (!options_.BusyboxMode) {
        const int32_t month = Month(c[offset + 5]);
        const int32_t day = SmallNumber(c[offset + 6]);
        const std::string_view last = c[offset + 7];
        if (Holds(last, ':')) {
          const auto hm = Fields<2>(last, ':');
          item->Time = Compose(current_year_, month, day, hm[0], hm[1], 0);
          // A time of 0 means that no valid date was read; subtracting the bias would turn it into
          // a false time.
          if (item->Time != 0) item->Time -= options_.TimeBias;
          // Within the last half year ls shows the time instead of the year:
          // a date more than a day ahead is of the year before.
          if (item->Time > options_.Now + 1) {
            // With Now on 5 January 2025, "Dec 30 18:00" first becomes 30 December 2025, far
            // ahead, and is then set to 2024.
            item->Time = Compose(current_year_ - 1, month, day, hm[0], hm[1], 0);
            if (item->Time != 0) item->Time -= options_.TimeBias;
          }
        } else {
          // Without a colon the column is the year, and the time of day is unknown and taken as
          // midnight.
          item->Time = Compose(SmallNumber(last), month, day, 0, 0, 0);
          if (item->Time != 0) item->Time -= options_.TimeBias;
        }
      } else {
        const int32_t month = Month(c[offset + 4]);
        const int32_t day = SmallNumber(c[offset + 5]);
        const auto hms = Fields<3>(c[offset + 6], ':');
        item->Time = Compose(SmallNumber(c[offset + 7]), month, day, hms[0], hms[1], hms[2]);
        if (item->Time != 0) item->Time -= options_.TimeBias;
      }
      break;
    }
    case lfB: {
      int offset = 0;
      if (EndsWithComma(c[4]))
        offset = 1;
      else
        item->Size = DecimalOrZero(c[4]);
      name = NameFrom(Text, c, offset + (zone_ ? 8 : 7));
      item->Owner = c[2];
      item->Group = c[3];
      const auto ymd = Fields<3>(c[offset + 5], '-');
      const auto hm = Fields<2>(c[offset + 6], ':');
      item->Time = Compose(ymd[0], ymd[1], ymd[2], hm[0], hm[1], 0);
      if (item->Time != 0) item->Time -= options_.TimeBias;
      break;
    }
    case lfC:
    // The format has been settled above, so lfUnknown does not occur here and is listed only to
    // complete the switch.
    case lfUnknown: {
      int offset = 0;
      if (EndsWithComma(c[3]))
        offset = 1;
      else if (Holds(c[3], '-'))
        offset = -1;  // a date: folders and links have no size
      else
        item->Size = DecimalOrZero(c[3]);
      // The name is column 6 for a file, 7 for a device node and 5 for a line without a size,
      // where the date already stands in column 3.
      name = NameFrom(Text, c, offset + 6);
      item->Owner = c[1];
      item->Group = c[2];
      std::array<int32_t, 3> ymd{};
      std::array<int32_t, 2> hm{};
      if (Holds(c[offset + 4], '-')) ymd = Fields<3>(c[offset + 4], '-');
      if (Holds(c[offset + 5], ':')) hm = Fields<2>(c[offset + 5], ':');
      item->Time = Compose(ymd[0], ymd[1], ymd[2], hm[0], hm[1], 0);
      if (item->Time != 0) item->Time -= options_.TimeBias;
      break;
    }
  }
  // Colors have to go first: a reset sequence behind the name would hide a trailing slash from the
  // check below.
  item->Name = StripColors(name);
  // This runs before a link is split, so in "x -> dir/" the slash of the target marks the link as
  // a folder.
  if (format_ == lfA && !item->Name.empty()) CheckDirectorySlash(item->Name, item->Attributes);

  if (options_.AppsMode) {
    if (item->Size == 0) item->Time = 0;
    if (item->Name == ".apk") return nullptr;
  }
  if (Text[0] == 'd') item->Attributes |= faItemFolder;
  if (Text.size() >= 10) item->Mode = ParseModeString(Text);
  const bool escaped = options_.ListMode == 3;
  if (Text[0] == 'l') {
    if ((format_ == lfB || format_ == lfC) && options_.DevicePath == "/")
      item->Attributes |= faItemFolder;
    const size_t arrow = LinkArrow(item->Name, escaped);
    // A link line without an arrow cannot be split into name and target and is left out.
    if (arrow == std::string::npos) return nullptr;
    // The target keeps the arrow: "sdcard -> /storage" has its arrow at 6 and gives the name
    // "sdcard" and the target "-> /storage".
    item->LinkTarget = item->Name.substr(arrow + 1);
    item->Name.resize(arrow);
    item->Attributes |= faItemLink | faItemLinkExtra;
  }
  // This comes after the link step, as that may have made the entry a folder.
  if (item->Attributes & faItemFolder) item->Size = 0;
  // Escapes are resolved only after the arrow was found; earlier, an escaped blank in the name
  // could no longer be told from the one before the arrow.
  if (escaped) item->Name = RemoveEscapes(item->Name);
  if (item->Name.empty()) return nullptr;
  if (options_.SingleEntry) {
    // ls names a single entry as it was asked for; a folder asked for
    // without "-d" lists its content, which is not the entry.
    const std::string_view path = options_.DevicePath;
    const size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // For "/data/x" ls may answer with the full path, which is shortened to "x". A name that is
    // neither, such as "y" from the folder's content, is refused below.
    if (item->Name == path) item->Name = std::string(last);
    if (item->Name != last) return nullptr;
  }
  // The mask sees the final name, without colors, escapes or link target. The entry "." passes
  // whatever the mask is.
  if (!options_.NameMask.empty() && item->Name != "." &&
      !core::MatchesMask(item->Name, options_.NameMask, true))
    return nullptr;
  return holder.Detach();
}

// The lines returned are views into Output, which must outlive them. Lines holding nothing but
// blanks and control bytes are dropped.
std::vector<std::string_view> ListingLines(std::string_view Output) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < Output.size()) {
    size_t end = Output.find('\n', start);
    if (end == std::string_view::npos) end = Output.size();
    std::string_view line = Output.substr(start, end - start);
    // For a last line without a line feed this goes one past the size, which ends the loop.
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool blank = true;
    for (char c : line) {
      if (static_cast<unsigned char>(c) > ' ') {
        blank = false;
        break;
      }
    }
    if (!blank) lines.push_back(line);
  }
  return lines;
}

std::vector<core::Ref<TFileItem>> ParseListing(const std::vector<std::string_view>& Lines,
                                               const TLsParseOptions& Options) {
  std::vector<core::Ref<TFileItem>> items;
  // The lambda captures nothing and reaches the vector through Context, so items must stay in
  // place until Finish has returned.
  TLsParser parser(
      Options,
      [](void* Context, TFileItem* Item) {
        static_cast<std::vector<core::Ref<TFileItem>>*>(Context)->push_back(
            core::Ref<TFileItem>::Adopt(Item));
      },
      &items);
  for (std::string_view line : Lines) parser.Line(line);
  // Without this call the last entry would be missing, as it is still held back.
  parser.Finish();
  return items;
}

}  // namespace plugin
