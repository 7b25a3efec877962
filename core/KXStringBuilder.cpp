/*
 * Implements a byte-string builder whose content lives either in Store as fragments or in Text as
 * one string, with BlockMode telling which. Appends go through SwitchToBlockMode, while edits and
 * content reads first go through Flatten, so a caller may mix them freely. The holder not in use
 * is kept empty; Clear and GetLength rely on this and touch just the active one. Flatten is const
 * and works on mutable members, so even a const read can change the representation.
 */
#include "core/KXStringBuilder.h"

#include <locale.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "core/AnsiStringList.h"
#include "core/StringFormat.h"

namespace core {

namespace {

// S with every character mapped through towlower_l / towupper_l of the
// environment's locale; bytes that do not decode are kept as they are.
std::string MapCase(const std::string& S, bool Upper) {
  const locale_t locale = EnvironmentLocale();
  // mbrtowc and wcrtomb take no locale argument and follow the thread's current one, so it is
  // switched here and put back before returning.
  const locale_t previous = uselocale(locale);
  std::string out;
  out.reserve(S.size());
  std::mbstate_t in_state{};
  size_t i = 0;
  while (i < S.size()) {
    wchar_t wc = 0;
    const size_t used = std::mbrtowc(&wc, S.data() + i, S.size() - i, &in_state);
    // -1 is an invalid sequence and -2 one cut off by the end of S. Just one byte is copied, so
    // decoding resumes at the next byte, and the state is reset because the failed call may have
    // left it part-way through a character.
    if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
      out.push_back(S[i++]);
      in_state = std::mbstate_t{};
      continue;
    }
    // mbrtowc returns 0 here instead of the byte count, so i has to be advanced by hand or the
    // loop would never end.
    if (used == 0) {  // a zero byte
      out.push_back('\0');
      ++i;
      continue;
    }
    const wchar_t mapped =
        static_cast<wchar_t>(Upper ? towupper_l(static_cast<wint_t>(wc), locale)
                                   : towlower_l(static_cast<wint_t>(wc), locale));
    char buf[MB_LEN_MAX];
    std::mbstate_t out_state{};
    const size_t written = std::wcrtomb(buf, mapped, &out_state);
    // The mapped character has no encoding in this locale, so the original bytes are kept.
    if (written == static_cast<size_t>(-1))
      out.append(S, i, used);
    else
      out.append(buf, written);
    i += used;
  }
  uselocale(previous);
  return out;
}

}  // namespace

StringBuilder::StringBuilder(std::string_view S) {
  Append(S);
}

StringBuilder::StringBuilder(std::string_view S, int64_t StartIndex, int64_t Count) {
  AppendRange(S, StartIndex, Count);
}

void StringBuilder::SwitchToBlockMode() {
  if (BlockMode) return;
  BlockMode = true;
  // Store is empty in flat mode, so Text becomes its first fragment and later appends follow it in
  // order. An empty Text adds no entry.
  Store.AppendString(std::move(Text));
  // The store only copies a string of 64 bytes or less, which leaves Text still filled; without
  // this clear the content would be held twice.
  Text.clear();
}

// Builds the whole string anew, so alternating appends with reads copies the full text on each
// round.
void StringBuilder::Flatten() const {
  if (!BlockMode) return;
  BlockMode = false;
  Text = Store.Flatten();
  // Fragments left here would come before Text at the next switch to block mode and duplicate the
  // content.
  Store.Clear();
}

std::string& StringBuilder::FlatText() {
  Flatten();
  return Text;
}

// Flattens as a side effect, which Insert depends on. With 3 bytes of text, -1 gives 0 and 10
// gives 3.
int64_t StringBuilder::ClampIndex(int64_t Index) {
  const auto len = static_cast<int64_t>(FlatText().size());
  return Index < 0 ? 0 : (Index > len ? len : Index);
}

void StringBuilder::CheckRange(int64_t StartIndex, int64_t Count) const {
  // Measures Text, so callers must flatten first. For 5 bytes, start 5 with count 0 passes, while
  // start 3 with count 3 raises because 6 > 5.
  if (StartIndex < 0 || Count < 0 || StartIndex + Count > static_cast<int64_t>(Text.size()))
    throw ArgumentOutOfRangeException();
}

// ---------------------------------------------------------------------------
// Appending

StringBuilder& StringBuilder::Append(std::string&& S) {
  SwitchToBlockMode();
  Store.AppendString(std::move(S));
  return *this;
}

StringBuilder& StringBuilder::AppendRange(std::string_view S, int64_t StartIndex, int64_t Count) {
  // Count is not reduced when a negative start is raised to 0: "abcdef" with -2 and 3 appends
  // "abc".
  if (StartIndex < 0) StartIndex = 0;
  // A start beyond the end must return here, since substr would throw; substr itself clips a Count
  // that is too large.
  if (Count <= 0 || StartIndex >= static_cast<int64_t>(S.size())) return *this;
  return Append(S.substr(static_cast<size_t>(StartIndex), static_cast<size_t>(Count)));
}

StringBuilder& StringBuilder::AppendChars(char C, int64_t RepeatCount) {
  if (RepeatCount <= 0) return *this;
  return Append(std::string(static_cast<size_t>(RepeatCount), C));
}

StringBuilder& StringBuilder::AppendInteger(int32_t V) {
  return Append(IntegerToStr(V));
}
StringBuilder& StringBuilder::AppendInt64(int64_t V) {
  return Append(Int64ToStr(V));
}
StringBuilder& StringBuilder::AppendCardinal(uint32_t V) {
  return Append(CardinalToStr(V));
}
StringBuilder& StringBuilder::AppendQWord(uint64_t V) {
  return Append(QWordToStr(V));
}
StringBuilder& StringBuilder::AppendBoolean(bool B) {
  return Append(B ? "True" : "False");
}
StringBuilder& StringBuilder::AppendDouble(double X) {
  return Append(FloatToStr(X));
}

// ---------------------------------------------------------------------------
// Editing

StringBuilder& StringBuilder::Insert(int64_t Index, std::string_view S) {
  const int64_t at = ClampIndex(Index);
  // Text is current because ClampIndex has just flattened it.
  Text.insert(static_cast<size_t>(at), S);
  return *this;
}

StringBuilder& StringBuilder::InsertChar(int64_t Index, char C) {
  return Insert(Index, std::string_view(&C, 1));
}
StringBuilder& StringBuilder::InsertInteger(int64_t Index, int32_t V) {
  return Insert(Index, IntegerToStr(V));
}
StringBuilder& StringBuilder::InsertInt64(int64_t Index, int64_t V) {
  return Insert(Index, Int64ToStr(V));
}
StringBuilder& StringBuilder::InsertCardinal(int64_t Index, uint32_t V) {
  return Insert(Index, CardinalToStr(V));
}
StringBuilder& StringBuilder::InsertQWord(int64_t Index, uint64_t V) {
  return Insert(Index, QWordToStr(V));
}
StringBuilder& StringBuilder::InsertBoolean(int64_t Index, bool B) {
  return Insert(Index, B ? "True" : "False");
}
StringBuilder& StringBuilder::InsertDouble(int64_t Index, double X) {
  return Insert(Index, FloatToStr(X));
}

StringBuilder& StringBuilder::InsertPChar(int64_t Index, const char* P) {
  return Insert(Index, P != nullptr ? std::string_view(P) : std::string_view());
}

StringBuilder& StringBuilder::InsertPCharRange(int64_t Index, const char* P, int64_t StartIndex,
                                               int64_t Count) {
  std::string_view text = P != nullptr ? std::string_view(P) : std::string_view();
  if (StartIndex < 0) StartIndex = 0;
  if (Count <= 0 || StartIndex >= static_cast<int64_t>(text.size()))
    text = {};
  else
    text = text.substr(static_cast<size_t>(StartIndex), static_cast<size_t>(Count));
  return Insert(Index, text);
}

StringBuilder& StringBuilder::InsertRepeated(int64_t Index, std::string_view S,
                                             int64_t RepeatCount) {
  if (RepeatCount <= 0 || S.empty()) {
    // Keeps the no-op consistent with the other inserts, which leave the builder in flat mode even
    // for empty text.
    Flatten();
    return *this;
  }
  // The run is built first so that the text after Index is shifted once, not once per copy.
  std::string repeated;
  repeated.reserve(S.size() * static_cast<size_t>(RepeatCount));
  for (int64_t k = 0; k < RepeatCount; ++k) repeated.append(S);
  return Insert(Index, repeated);
}

StringBuilder& StringBuilder::Remove(int64_t StartIndex, int64_t Count) {
  std::string& text = FlatText();
  // A negative start does nothing here, unlike in AppendRange. erase clips Count: "hello" with 3
  // and 10 leaves "hel".
  if (StartIndex < 0 || StartIndex >= static_cast<int64_t>(text.size()) || Count <= 0) return *this;
  text.erase(static_cast<size_t>(StartIndex), static_cast<size_t>(Count));
  return *this;
}

StringBuilder& StringBuilder::ReplaceChar(char OldChar, char NewChar) {
  std::string& text = FlatText();
  std::replace(text.begin(), text.end(), OldChar, NewChar);
  return *this;
}

StringBuilder& StringBuilder::ReplaceCharRange(char OldChar, char NewChar, int64_t StartIndex,
                                               int64_t Count) {
  Flatten();
  CheckRange(StartIndex, Count);
  auto first = Text.begin() + StartIndex;
  std::replace(first, first + Count, OldChar, NewChar);
  return *this;
}

namespace {
// OldValue must not be empty, or from would never advance; both callers return earlier in that
// case. The search resumes after each hit in S, so NewValue is never rescanned: "aaa" with "aa" to
// "b" gives "ba".
std::string ReplaceAll(std::string_view S, std::string_view OldValue, std::string_view NewValue) {
  std::string out;
  out.reserve(S.size());
  size_t from = 0;
  for (;;) {
    const size_t hit = S.find(OldValue, from);
    if (hit == std::string_view::npos) break;
    out.append(S.substr(from, hit - from)).append(NewValue);
    from = hit + OldValue.size();
  }
  out.append(S.substr(from));
  return out;
}
}  // namespace

StringBuilder& StringBuilder::Replace(std::string_view OldValue, std::string_view NewValue) {
  std::string& text = FlatText();
  // Without a match the text stays in place and no new string is built.
  if (OldValue.empty() || text.find(OldValue) == std::string::npos) return *this;
  text = ReplaceAll(text, OldValue, NewValue);
  return *this;
}

StringBuilder& StringBuilder::ReplaceRange(std::string_view OldValue, std::string_view NewValue,
                                           int64_t StartIndex, int64_t Count) {
  Flatten();
  CheckRange(StartIndex, Count);
  // Tested after CheckRange, so a bad range raises even when there is nothing to replace.
  if (OldValue.empty()) return *this;
  const std::string_view all(Text);
  std::string out(all.substr(0, static_cast<size_t>(StartIndex)));
  // Only the cut-out range is searched, so a match crossing its edge is left alone: in "abab",
  // range 0 and 2, "ba" is not found.
  out.append(ReplaceAll(all.substr(static_cast<size_t>(StartIndex), static_cast<size_t>(Count)),
                        OldValue, NewValue));
  out.append(all.substr(static_cast<size_t>(StartIndex + Count)));
  // all is a view of Text, so Text may be overwritten only once the tail has been copied.
  Text = std::move(out);
  return *this;
}

StringBuilder& StringBuilder::Reverse() {
  std::string& text = FlatText();
  std::reverse(text.begin(), text.end());
  return *this;
}

StringBuilder& StringBuilder::ToLower() {
  // The result is a new string because a mapped character may take a different number of bytes.
  Text = MapCase(FlatText(), false);
  return *this;
}

StringBuilder& StringBuilder::ToUpper() {
  Text = MapCase(FlatText(), true);
  return *this;
}

StringBuilder& StringBuilder::Clear() {
  // The mode stays as it was; the other holder is already empty.
  if (BlockMode)
    Store.Clear();
  else
    Text.clear();
  return *this;
}

StringBuilder& StringBuilder::ClearAndAppend(std::string_view S) {
  return Clear().Append(S);
}

// ---------------------------------------------------------------------------
// Reading

int64_t StringBuilder::GetLength() const {
  return BlockMode ? Store.GetTotalLength() : static_cast<int64_t>(Text.size());
}

char StringBuilder::GetChar(int64_t Index) const {
  Flatten();
  if (Index < 0 || Index >= static_cast<int64_t>(Text.size())) throw ArgumentOutOfRangeException();
  return Text[static_cast<size_t>(Index)];
}

void StringBuilder::SetChar(int64_t Index, char C) {
  Flatten();
  if (Index < 0 || Index >= static_cast<int64_t>(Text.size())) throw ArgumentOutOfRangeException();
  Text[static_cast<size_t>(Index)] = C;
}

std::string StringBuilder::ToString() const {
  Flatten();
  return Text;
}

std::string StringBuilder::ToStringRange(int64_t StartIndex, int64_t Length) const {
  Flatten();
  if (StartIndex < 0) StartIndex = 0;
  // Returns before substr could throw for a start beyond the end.
  if (Length <= 0 || StartIndex >= static_cast<int64_t>(Text.size())) return {};
  return Text.substr(static_cast<size_t>(StartIndex), static_cast<size_t>(Length));
}

bool StringBuilder::Equals(const StringBuilder* Other) const {
  if (Other == nullptr) return false;
  if (Other == this) return true;
  // Both sides are flattened because equal texts may be split into different fragments; Other
  // changes representation too, though its text does not.
  Flatten();
  Other->Flatten();
  return Text == Other->Text;
}

}  // namespace core
