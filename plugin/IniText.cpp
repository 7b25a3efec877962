/*
 * Keeps ini text as a list of lines and works on them directly: no index of sections or keys is
 * built, so each read or write scans the lines again. Lookups go through FindSection to get a line
 * range and then FindKey within it, and both classify lines with ParseLine. The line list and the
 * line end for new lines are the only state, so a write is seen by the next read at once, and
 * ToString only joins the lines.
 */
#include "plugin/IniText.h"

#include "core/HashTable.h"
#include "core/Numbers.h"

namespace plugin {

namespace {

constexpr size_t npos = std::string::npos;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The cast to unsigned char keeps UTF-8 bytes: where char is signed they are negative and would be
// trimmed as blanks.
std::string_view Trimmed(std::string_view S) {
  while (!S.empty() && static_cast<unsigned char>(S.front()) <= 32) S.remove_prefix(1);
  while (!S.empty() && static_cast<unsigned char>(S.back()) <= 32) S.remove_suffix(1);
  return S;
}

enum TLineKind { lkOther, lkSection, lkKey };

// Name and Value are views into the line that was parsed, so they must be used or copied before
// that line's Body changes.
struct TParsedLine {
  TLineKind Kind = lkOther;
  std::string_view Name;   // section or key name
  std::string_view Value;  // value of a key line
};

TParsedLine ParseLine(std::string_view Content) {
  TParsedLine result;
  const std::string_view text = Trimmed(Content);
  if (text.empty() || text.front() == ';' || text.front() == '#') return result;
  if (text.front() == '[') {
    std::string_view name = text.substr(1);
    // Without a "]" the rest of the line is the name, so "[abc" opens section abc; text after a
    // "]" is ignored.
    name = name.substr(0, name.find(']'));
    result.Kind = lkSection;
    result.Name = Trimmed(name);
    return result;
  }
  const size_t eq = Content.find('=');
  if (eq == npos) return result;
  const std::string_view key = Trimmed(Content.substr(0, eq));
  if (key.empty()) return result;
  result.Kind = lkKey;
  result.Name = key;
  result.Value = Trimmed(Content.substr(eq + 1));
  return result;
}

}  // namespace

TIniText::TIniText(std::string_view Text) {
  size_t pos = 0;
  while (pos < Text.size()) {
    const size_t lf = Text.find('\n', pos);
    if (lf == npos) {
      Lines.push_back({std::string(Text.substr(pos)), ""});
      break;
    }
    TLine line;
    // The test of lf > pos comes first because for a line feed at offset 0 the index lf - 1 would
    // wrap around.
    if (lf > pos && Text[lf - 1] == '\r') {
      line.Body.assign(Text.substr(pos, lf - 1 - pos));
      line.End = "\r\n";
    } else {
      line.Body.assign(Text.substr(pos, lf - pos));
      line.End = "\n";
    }
    Lines.push_back(std::move(line));
    pos = lf + 1;
  }
  LineEnd = !Lines.empty() && !Lines.front().End.empty() ? Lines.front().End : "\n";
}

// Without skipping the mark, a "[" in the first line would not be the first character and its
// section would be missed. WriteString cannot overwrite the mark, as FindKey starts after a header
// and so returns at least 1.
std::string_view TIniText::Content(size_t Index) const {
  std::string_view body = Lines[Index].Body;
  if (Index == 0 && body.starts_with(kByteOrderMark)) body.remove_prefix(kByteOrderMark.size());
  return body;
}

TIniText::TRange TIniText::FindSection(std::string_view Section) const {
  TRange range{npos, Lines.size()};
  for (size_t i = 0; i < Lines.size(); ++i) {
    const TParsedLine parsed = ParseLine(Content(i));
    if (parsed.Kind != lkSection) continue;
    // Once the section is found, the next header of whatever name ends it, even a repeat of the
    // same name. For "[a]", "x=1", "[b]" the range of a is 0 to 2.
    if (range.Begin != npos) {
      range.End = i;
      break;
    }
    if (core::tString::Compare(parsed.Name, Section, true) == 0) range.Begin = i;
  }
  return range;
}

size_t TIniText::FindKey(const TRange& Range, std::string_view Key) const {
  if (Range.Begin == npos) return npos;
  for (size_t i = Range.Begin + 1; i < Range.End; ++i) {
    const TParsedLine parsed = ParseLine(Content(i));
    if (parsed.Kind == lkKey && core::tString::Compare(parsed.Name, Key, true) == 0) return i;
  }
  return npos;
}

bool TIniText::SectionExists(std::string_view Section) const {
  return FindSection(Section).Begin != npos;
}

bool TIniText::ValueExists(std::string_view Section, std::string_view Key) const {
  return FindKey(FindSection(Section), Key) != npos;
}

std::string TIniText::ReadString(std::string_view Section, std::string_view Key,
                                 std::string_view Default) const {
  const size_t index = FindKey(FindSection(Section), Key);
  if (index == npos) return std::string(Default);
  return std::string(ParseLine(Content(index)).Value);
}

int32_t TIniText::ReadInteger(std::string_view Section, std::string_view Key,
                              int32_t Default) const {
  const size_t index = FindKey(FindSection(Section), Key);
  if (index == npos) return Default;
  return core::StrToIntVal(ParseLine(Content(index)).Value);
}

// A value such as "true" is no number and so reads as false, even when Default is true.
bool TIniText::ReadBool(std::string_view Section, std::string_view Key, bool Default) const {
  return ReadInteger(Section, Key, Default ? 1 : 0) != 0;
}

void TIniText::EndLastLine(size_t Index) {
  if (Lines[Index].End.empty()) Lines[Index].End = LineEnd;
}

void TIniText::WriteString(std::string_view Section, std::string_view Key, std::string_view Value) {
  Value = Value.substr(0, Value.find_first_of("\r\n"));
  std::string body;
  body.reserve(Key.size() + 1 + Value.size());
  body.append(Key).append("=").append(Value);

  const TRange range = FindSection(Section);
  if (range.Begin == npos) {
    // Without a line end on the last line, the new header would be joined to it, as in "x=1[b]".
    if (!Lines.empty()) EndLastLine(Lines.size() - 1);
    Lines.push_back({"[" + std::string(Section) + "]", LineEnd});
    Lines.push_back({std::move(body), LineEnd});
    return;
  }
  const size_t index = FindKey(range, Key);
  if (index != npos) {
    // The whole body is replaced, so the caller's spelling of the key wins: writing "name" over
    // "Name = 1" gives "name=2".
    Lines[index].Body = std::move(body);
    return;
  }
  // Blank lines and comments after the last key stay below the new line. With "[a]", "x=1", "",
  // "[b]" after becomes 1, and the key is inserted at index 2, in front of the blank line.
  size_t after = range.Begin;
  for (size_t i = range.Begin + 1; i < range.End; ++i)
    if (ParseLine(Content(i)).Kind == lkKey) after = i;
  EndLastLine(after);
  Lines.insert(Lines.begin() + static_cast<std::ptrdiff_t>(after + 1), {std::move(body), LineEnd});
}

void TIniText::WriteInteger(std::string_view Section, std::string_view Key, int32_t Value) {
  WriteString(Section, Key, std::to_string(Value));
}

void TIniText::WriteBool(std::string_view Section, std::string_view Key, bool Value) {
  WriteString(Section, Key, Value ? "1" : "0");
}

std::string TIniText::ToString() const {
  size_t size = 0;
  for (const TLine& line : Lines) size += line.Body.size() + line.End.size();
  std::string text;
  text.reserve(size);
  for (const TLine& line : Lines) text.append(line.Body).append(line.End);
  return text;
}

}  // namespace plugin
