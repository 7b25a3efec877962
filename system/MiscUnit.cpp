/*
 * Collects small helpers: values guarded by their own critical section, locks looked up by name, a
 * list of named items, conditional choices, conversion of argument-list elements, bit and number
 * routines, and text lookups. Most stand alone. The named locks carry shared state: EnterName and
 * LeaveName must be called in pairs, because both work on a per-name entry whose use count decides
 * when it is freed. StrParam and WideStrParam check the index and leave the conversion to the
 * VarRec routines.
 */
#include "system/MiscUnit.h"

#include <cstring>

#include "core/Numbers.h"
#include "core/StringEncodings.h"
#include "core/StringFormat.h"
#include "system/ExceptionChainUnit.h"
#include "system/SafeCalls.h"

namespace sys {

// ---------------------------------------------------------------------------
// Guarded values

bool TCSBoolean::TestAndSet() {
  // The test and the store share one lock, so of several threads calling at once on a false Value,
  // one gets true and the others false, as long as nobody resets it.
  std::lock_guard<TCriticalSection> lock(*this);
  if (Value) return false;
  Value = true;
  return true;
}

bool TCSAnsiString::SetIfChanged(std::string_view V) {
  std::lock_guard<TCriticalSection> lock(*this);
  if (Value == V) return false;
  Value.assign(V);
  return true;
}

bool TCSinteger::SetIfChanged(int32_t V) {
  std::lock_guard<TCriticalSection> lock(*this);
  if (Value == V) return false;
  Value = V;
  // Runs before the lock is released, so whatever DoLog calls runs inside the critical section.
  DoLog(core::SafeFormat("Critical section (%s), new integer value: %d", {ClassName(), V}));
  return true;
}

TCSAnsiStringList::TCSAnsiStringList() : TCSVar(new core::TAnsiStringList) {
  Value->SetDuplicates(core::dupIgnore);
  // Case is ignored, so "Disk" and "disk" stand for the same lock.
  Value->SetCaseSensitive(false);
}

TCSAnsiStringList::~TCSAnsiStringList() {
  // Must come before the delete, since the entries are reached through the list.
  ClearEntries();
  delete Value;
}

// Finds or creates the entry for Name under the table lock, then waits for the entry's own lock.
// Example: one thread enters "x" (count 1), a second enters it too (count 2) and waits; the first
// leaves (count 1, the entry stays) and the second gets the lock; when it leaves, the count is 0
// and the entry is freed.
void TCSAnsiStringList::EnterName(std::string_view Name) {
  TCSinteger* entry = nullptr;
  {
    std::lock_guard<TCriticalSection> lock(*this);
    const int32_t index = Value->IndexOf(Name);
    if (index >= 0) {
      entry = static_cast<TCSinteger*>(Value->Objects(index));
    } else {
      // The unique_ptr keeps ownership until AddObject has returned, so an exception from it does
      // not leak the entry.
      auto created = std::make_unique<TCSinteger>();
      Value->AddObject(std::string(Name), created.get());
      entry = created.release();
    }
    // Counted before the table lock goes, so the entry outlives the wait.
    ++entry->Value;
  }
  // Waits without the table lock. LeaveName needs that lock, so holding it here would keep the
  // current owner from ever leaving.
  entry->Enter();
}

void TCSAnsiStringList::LeaveName(std::string_view Name) {
  std::lock_guard<TCriticalSection> lock(*this);
  const int32_t index = Value->IndexOf(Name);
  if (index < 0) return;
  auto* entry = static_cast<TCSinteger*>(Value->Objects(index));
  // Left before the count drops, because FreeEntry may delete the entry on the next line. The
  // table lock keeps EnterName from picking it up in between.
  entry->Leave();
  if (--entry->Value <= 0) FreeEntry(index);
}

bool TCSAnsiStringList::HasName(std::string_view Name) {
  std::lock_guard<TCriticalSection> lock(*this);
  return Value->IndexOf(Name) >= 0;
}

// Frees entries whatever their count, so no thread may hold or wait for a name when this runs. It
// goes from the last index down because each deletion shifts the entries behind it.
void TCSAnsiStringList::ClearEntries() {
  std::lock_guard<TCriticalSection> lock(*this);
  for (int32_t i = Value->GetCount() - 1; i >= 0; --i) FreeEntry(i);
}

// The caller holds the table lock and passes a valid index. The object goes first, as its pointer
// is read from the row that is then deleted.
void TCSAnsiStringList::FreeEntry(int32_t Index) {
  delete static_cast<TCSinteger*>(Value->Objects(Index));
  Value->Delete(Index);
}

// ---------------------------------------------------------------------------
// Base class and association list

void TBaseClass::DoLog(std::string_view Msg) {
  // Without a handler in OnLog the message is dropped.
  if (OnLog) OnLog(Msg);
}

void TBaseClass::Log(std::string_view Msg) {
  DoLog(Msg);
}

void TBaseClass::LogFmt(std::string_view Fmt, core::TVarRecs Args) {
  Log(core::SafeFormat(Fmt, Args));
}

// Builds the prefix and a blank (neither for an empty Prefix), the message, CR LF and the
// exception details, and logs them as one text. A core::Exception supplies its text through
// Message(), any other exception through what().
void TBaseClass::LogException(const std::exception& E, std::string_view Prefix) {
  std::string text;
  if (!Prefix.empty()) {
    text.assign(Prefix);
    text += ' ';
  }
  if (const auto* own = dynamic_cast<const core::Exception*>(&E)) {
    text += own->Message();
  } else {
    text += E.what();
  }
  text += "\r\n";
  text += GetExceptionDetails(E);
  Log(text);
}

void TBaseClass::LogBool(std::string_view Name, bool B) {
  // The name is text, not part of a format: a '%' in it stays as it is.
  std::string text(Name);
  text += B ? "=True" : "=False";
  Log(text);
}

TAssocItem* TAssocList::GetItem(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw core::EListError::IndexError(Index);
  return Items[size_t(Index)].get();
}

int32_t TAssocList::AddItem(std::unique_ptr<TAssocItem> Item) {
  Items.push_back(std::move(Item));
  return Count() - 1;
}

int32_t TAssocList::Add(std::string_view Name, std::unique_ptr<TAssocItem> Item) {
  // Item must not be null. Name replaces whatever name the item carried before.
  Item->Name.assign(Name);
  return AddItem(std::move(Item));
}

int32_t TAssocList::AddString(std::string_view Name, std::string_view Value) {
  return Add(Name, std::make_unique<TAssocAnsiStringItem>(std::string(Name), std::string(Value)));
}

// Searches from the front and compares names exactly, case included. Add accepts duplicates, so an
// item behind another of the same name is reachable by index but not found here.
TAssocItem* TAssocList::Find(std::string_view Name) const {
  for (const auto& item : Items)
    if (item->Name == Name) return item.get();
  return nullptr;
}

namespace {
TAssocAnsiStringItem* AsStringItem(TAssocItem* Item) {
  auto* string_item = dynamic_cast<TAssocAnsiStringItem*>(Item);
  // Reached when the name belongs to an item of another type; GetString and SetString then raise
  // instead of treating it as text.
  if (string_item == nullptr) throw core::EInvalidCast();
  return string_item;
}
}  // namespace

std::string TAssocList::GetString(std::string_view Name) const {
  TAssocItem* item = Find(Name);
  // A missing name and a stored empty text both give ""; Find tells them apart.
  if (item == nullptr) return std::string();
  return AsStringItem(item)->GetValue();
}

void TAssocList::SetString(std::string_view Name, std::string_view Value) {
  // An existing item is changed in place and keeps its index; an unknown name is appended.
  if (TAssocItem* item = Find(Name)) {
    AsStringItem(item)->SetValue(std::string(Value));
  } else {
    AddString(Name, Value);
  }
}

// ---------------------------------------------------------------------------
// Conditional and Boolean routines

std::string IfThen(bool C, std::string_view A, std::string_view B) {
  return std::string(C ? A : B);
}

std::u16string IfThenW(bool C, std::u16string_view A, std::u16string_view B) {
  return std::u16string(C ? A : B);
}

int32_t IfThenInt(bool C, int32_t A, int32_t B) {
  return C ? A : B;
}

std::string IfThen2(bool C1, std::string_view V1, bool C2, std::string_view V2,
                    std::string_view Else) {
  // The first true condition wins, so with C1 and C2 both true the result is V1. The longer forms
  // below follow the same order.
  return std::string(C1 ? V1 : C2 ? V2 : Else);
}

std::u16string IfThen2W(bool C1, std::u16string_view V1, bool C2, std::u16string_view V2,
                        std::u16string_view Else) {
  return std::u16string(C1 ? V1 : C2 ? V2 : Else);
}

std::string IfThen3(bool C1, std::string_view V1, bool C2, std::string_view V2, bool C3,
                    std::string_view V3, std::string_view Else) {
  return std::string(C1 ? V1 : C2 ? V2 : C3 ? V3 : Else);
}

std::string IfThen4(bool C1, std::string_view V1, bool C2, std::string_view V2, bool C3,
                    std::string_view V3, bool C4, std::string_view V4, std::string_view Else) {
  return std::string(C1 ? V1 : C2 ? V2 : C3 ? V3 : C4 ? V4 : Else);
}

// An empty WhenNotEmpty means "keep S": S "a" with WhenNotEmpty "" gives "a", with WhenNotEmpty
// "b" it gives "b". WhenEmpty counts only when S is empty.
std::string IfEmpty(std::string_view S, std::string_view WhenEmpty, std::string_view WhenNotEmpty) {
  if (S.empty()) return std::string(WhenEmpty);
  return std::string(WhenNotEmpty.empty() ? S : WhenNotEmpty);
}

std::u16string IfEmptyW(std::u16string_view S, std::u16string_view WhenEmpty,
                        std::u16string_view WhenNotEmpty) {
  if (S.empty()) return std::u16string(WhenEmpty);
  return std::u16string(WhenNotEmpty.empty() ? S : WhenNotEmpty);
}

std::string CommaIf(bool B) {
  return B ? "," : "";
}

std::string AppendWithSeparator(std::string_view List, std::string_view Separator,
                                std::string_view Item) {
  // The separator is left out just for an empty List. An empty Item still gets one: "a", "," and
  // "" give "a,".
  if (List.empty()) return std::string(Item);
  std::string result;
  result.reserve(List.size() + Separator.size() + Item.size());
  result.append(List).append(Separator).append(Item);
  return result;
}

// ---------------------------------------------------------------------------
// Argument-list accessors

namespace {
[[noreturn]] void RaiseNotString(core::TVarRecKind Kind) {
  throw EBaseException(core::SafeFormat("Parametr isn't string! (%d)", {int32_t(Kind)}));
}
}  // namespace

std::string VarRecToString(const core::TVarRec& V) {
  switch (V.Kind()) {
    case core::vtString:
    case core::vtAnsiString:
      return std::string(V.VBytes());
    case core::vtWideString:
    case core::vtUnicodeString:
      return core::UTF16ToUTF8(V.VWide());
    // Character and number kinds are refused too. VarRecToWideString differs in accepting a single
    // wide character.
    default:
      RaiseNotString(V.Kind());
  }
}

std::string StrParam(int32_t Index, core::TVarRecs Args, std::string_view Default) {
  if (Index < 0 || Index > Args.High()) {
    // A Default made of the single character 1 marks the parameter as required: a bad index then
    // raises. Any other Default, the empty one included, is returned.
    if (Default == std::string_view("\x01", 1)) throw Exception("StrIndex: Index out of bounds!");
    return std::string(Default);
  }
  return VarRecToString(Args[size_t(Index)]);
}

std::u16string VarRecToWideString(const core::TVarRec& V) {
  switch (V.Kind()) {
    case core::vtString:
    case core::vtAnsiString:
      return core::ToWideString(V.VBytes(), false);
    case core::vtWideChar:
      return std::u16string(1, V.VWideChar());
    case core::vtWideString:
    case core::vtUnicodeString:
      return std::u16string(V.VWide());
    default:
      RaiseNotString(V.Kind());
  }
}

std::u16string WideStrParam(int32_t Index, core::TVarRecs Args, std::u16string_view Default) {
  if (Index < 0 || Index > Args.High()) {
    // The same marker as in StrParam, as one wide character.
    if (Default == std::u16string_view(u"\x0001", 1))
      throw Exception("StrIndex: Index out of bounds!");
    return std::u16string(Default);
  }
  return VarRecToWideString(Args[size_t(Index)]);
}

// Passes numbers and Booleans through, turns narrow characters and texts into string values and
// unwraps a nested variant. Unlike the string conversions it never rejects a kind: those not
// listed give a default-constructed TVarRec.
core::TVarRec VarRecToVariant(const core::TVarRec& V) {
  switch (V.Kind()) {
    case core::vtInteger:
    case core::vtBoolean:
    case core::vtExtended:
    case core::vtCurrency:
    case core::vtInt64:
      return V;
    case core::vtChar:
      return core::TVarRec(std::string(1, V.VChar()));
    case core::vtString:
    case core::vtAnsiString:
      return core::TVarRec(V.VBytes());
    case core::vtPChar:
      // A null pointer is read as an empty text.
      return core::TVarRec(std::string_view(V.VPChar() != nullptr ? V.VPChar() : ""));
    case core::vtVariant:
      return V.VVariant();
    default:
      return core::TVarRec();
  }
}

// ---------------------------------------------------------------------------
// Flags and bits

uint32_t SetFlag(uint32_t& Flags, uint32_t Mask, bool On) {
  // Bits outside Mask keep their state: Flags 5 with Mask 4 becomes 1 when On is false, and Flags
  // 1 becomes 5 when it is true. The result is both stored and returned.
  Flags = On ? (Flags | Mask) : (Flags & ~Mask);
  return Flags;
}

uint8_t SetByteFlag(uint8_t& Flags, uint8_t Mask, bool On) {
  Flags = uint8_t(On ? (Flags | Mask) : (Flags & ~Mask));
  return Flags;
}

int32_t SetBit(int32_t Value, int32_t Bit, bool On) {
  // The bit number is taken modulo 32, so 33 means bit 1 and the shift stays in range. Working
  // unsigned lets bit 31, the sign bit, be handled like the others.
  const uint32_t mask = 1u << (uint32_t(Bit) & 31);
  const uint32_t value = uint32_t(Value);
  return int32_t(On ? (value | mask) : (value & ~mask));
}

bool IsBitSet(int32_t Value, uint8_t Bit) {
  return (uint32_t(Value) >> (Bit & 31)) & 1;
}
bool IsBitSet(uint16_t Value, uint8_t Bit) {
  // The value is widened with zeros, so bits 16 to 31 read as false; 32 wraps round to bit 0.
  return (uint32_t(Value) >> (Bit & 31)) & 1;
}
bool IsBitSet(uint32_t Value, uint8_t Bit) {
  return (Value >> (Bit & 31)) & 1;
}
bool IsBitSet(int64_t Value, uint8_t Bit) {
  // Wraps at 64 here, not at 32. The unsigned conversion makes bit 63 of a negative value read as
  // true.
  return (uint64_t(Value) >> (Bit & 63)) & 1;
}

// ---------------------------------------------------------------------------
// Numbers

int64_t Clamp(int64_t Min, int64_t Value, int64_t Max) {
  // Expects Min <= Max. The lower bound is tested first and both bounds belong to the range.
  if (Value < Min) return Min;
  if (Value > Max) return Max;
  return Value;
}

int32_t ClampInt(int32_t Min, int32_t Value, int32_t Max) {
  if (Value < Min) return Min;
  if (Value > Max) return Max;
  return Value;
}

bool IsNearZero(double X) {
  return static_cast<long double>(X) < 0.0001L;
}

// ---------------------------------------------------------------------------
// Text, memory and time

void SetStringFromBuffer(std::string& S, const void* Data, int64_t Len) {
  // Data is not touched for a zero or negative length, so it may be null then.
  if (Len <= 0) {
    S.clear();
    return;
  }
  S.assign(static_cast<const char*>(Data), size_t(Len));
}

void ByteSetFromBuffer(TSetOfByte& S, const void* Data, uint8_t Len) {
  // Emptied first, so a short buffer leaves no old members behind: Len 4 replaces the first four
  // bytes and the other 28 stay as in an empty set.
  S = TSetOfByte();
  // The set has 32 bytes; a longer count never writes past it.
  const size_t count = Len < sizeof S.Bytes ? Len : sizeof S.Bytes;
  if (count > 0) std::memcpy(S.Bytes, Data, count);
}

// Accepts digits, A to D in either case, '*', '#', blanks and tabs. One other character makes the
// whole text fail, and so does an empty text.
bool IsDtmfString(std::string_view S) {
  if (S.empty()) return false;
  for (const char c : S) {
    const bool tone = IsDigit(c) || (c >= 'A' && c <= 'D') || (c >= 'a' && c <= 'd') || c == '*' ||
                      c == '#' || c == ' ' || c == '\t';
    if (!tone) return false;
  }
  return true;
}

// Takes the value after the first "Name=", matching case exactly. In the text a=1 b="x y", the
// name a gives 1 and b gives x y without the quotes. A missing name, or nothing after the '=',
// gives "".
std::string ExtractParamValue(std::string_view Text, std::string_view Name) {
  std::string key(Name);
  key += '=';
  const size_t found = Text.find(key);
  if (found == std::string_view::npos) return std::string();
  size_t start = found + key.size();
  if (start >= Text.size()) return std::string();
  size_t end = start;
  if (Text[start] == '"') {
    start = end = start + 1;
    // A quoted value may hold blanks and tabs. It ends at the next quote, at another control
    // character or at the end of the text, so an unclosed quote still yields what follows it.
    while (end < Text.size()) {
      const auto b = static_cast<unsigned char>(Text[end]);
      if (b == '"' || (b < 32 && b != '\t')) break;
      ++end;
    }
  } else {
    while (end < Text.size() && static_cast<unsigned char>(Text[end]) > 32) ++end;
  }
  return std::string(Text.substr(start, end - start));
}

std::string ValueFromText(std::string_view Text, std::string_view Name, std::string_view Default) {
  try {
    core::TAnsiStringList list;
    list.SetTextStr(Text);
    // Whatever the list gives for Name is passed on, even an empty text; Default serves just for
    // an exception.
    return list.Values(Name);
  } catch (...) {
    return std::string(Default);
  }
}

int32_t IntValueFromText(std::string_view Text, std::string_view Name, int32_t Default) {
  try {
    const std::string value = ValueFromText(Text, Name, std::string_view());
    // The empty inner default makes a failed lookup look like an empty value, and both give
    // Default. A non-empty value goes to StrToIntOrZero, so Default does not stand in for text
    // that is no number.
    if (value.empty()) return Default;
    return core::StrToIntOrZero(value);
  } catch (...) {
    return Default;
  }
}

// LastTick moves only when the answer is true, and then to the current tick. With LastTick 1000
// and Interval 500, a call at 1400 gives false; one at 1620 gives true and the next is due at
// 2120. A LastTick in the future gives false. LastTick is read and written without a lock, so
// threads sharing it need their own.
bool IntervalElapsed(uint64_t& LastTick, uint64_t Interval) {
  const uint64_t now = GetTickCount64();
  // LastTick + Interval <= now, without overflowing the sum.
  if (LastTick > now || now - LastTick < Interval) return false;
  LastTick = now;
  return true;
}

}  // namespace sys
