// Small building blocks shared across the library: values guarded by their
// own critical section (TCSVar and its four kinds, among them the table of
// named critical sections), a base class that reports through one log event,
// a small association list, and conditional, argument-list, flag, bit,
// number, text, memory and time routines. System services.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/AnsiStringList.h"
#include "core/Exceptions.h"
#include "core/Object.h"
#include "core/VarRec.h"
#include "system/SyncObjs.h"

namespace sys {

using core::Exception;

// ---------------------------------------------------------------------------
// Guarded values

// A plain procedure receiving the sender and a report text.
using TOnLogProc = void (*)(core::TObject* Sender, std::string_view Msg);

// A value of type T guarded by the object's own recursive critical section
// (the object is that section). GetValue, SetValue and the operations the
// kinds add take the lock around their work; the constructor and DoLog do
// not. Value and OnLog are the fields; code that already holds the lock (or
// owns the object alone) may use Value directly.
template <class T>
class TCSVar : public TCriticalSection {
 public:
  QUILL_CLASS_NAME(TCSVar)

  explicit TCSVar(T Initial) : Value(std::move(Initial)) {}

  // A copy of the value, taken under the lock.
  T GetValue() {
    std::lock_guard<TCriticalSection> lock(*this);
    return Value;
  }
  // Stores V under the lock.
  void SetValue(T V) {
    std::lock_guard<TCriticalSection> lock(*this);
    Value = std::move(V);
  }
  // Calls OnLog(this, Msg) when OnLog is set.
  void DoLog(std::string_view Msg) {
    if (OnLog != nullptr) OnLog(this, Msg);
  }

  T Value;
  TOnLogProc OnLog = nullptr;
};

// A guarded Boolean.
class TCSBoolean : public TCSVar<bool> {
 public:
  QUILL_CLASS_NAME(TCSBoolean)
  explicit TCSBoolean(bool Initial = false) : TCSVar(Initial) {}

  // Under the lock: when the value is false, sets it and returns true;
  // otherwise returns false.
  bool TestAndSet();
};

// A guarded byte string.
class TCSAnsiString : public TCSVar<std::string> {
 public:
  QUILL_CLASS_NAME(TCSAnsiString)
  explicit TCSAnsiString(std::string Initial = {}) : TCSVar(std::move(Initial)) {}

  // Under the lock: when V differs from the value (byte comparison), stores it
  // and returns true; otherwise returns false.
  bool SetIfChanged(std::string_view V);
};

// A guarded signed 32-bit integer.
class TCSinteger : public TCSVar<int32_t> {
 public:
  QUILL_CLASS_NAME(TCSinteger)
  explicit TCSinteger(int32_t Initial = 0) : TCSVar(Initial) {}

  // Under the lock: when V differs from the value, stores it, passes
  // "Critical section (<class name>), new integer value: <V>" to DoLog and
  // returns true; otherwise returns false and reports nothing.
  bool SetIfChanged(int32_t V);
};

// The table of named critical sections: a guarded string list whose items
// are names (compared without regard to case) with an attached TCSinteger
// each, whose lock is that name's section and whose value counts the threads
// holding or waiting for it. The table owns the list and the entries.
// GetValue gives the list itself (the caller uses it after the lock is
// released); SetValue replaces it without freeing the old one.
class TCSAnsiStringList : public TCSVar<core::TAnsiStringList*> {
 public:
  QUILL_CLASS_NAME(TCSAnsiStringList)

  TCSAnsiStringList();
  // ClearEntries, then frees the list.
  ~TCSAnsiStringList() override;

  // Counts the caller in on Name's entry (creating it) under the table lock,
  // then waits for the entry's own lock with the table lock released, so
  // waiting on one name never blocks another.
  void EnterName(std::string_view Name);
  // Under the table lock: leaves Name's section and counts the caller out;
  // the entry is freed when nobody holds or waits for it any more. A name
  // not in the table is ignored. Only a thread that entered Name may call it.
  void LeaveName(std::string_view Name);
  // Under the table lock: whether Name has an entry.
  bool HasName(std::string_view Name);
  // Under the table lock: FreeEntry for every index, the last one first.
  void ClearEntries();
  // Frees the entry of item Index and deletes the item (the caller holds the
  // table lock).
  void FreeEntry(int32_t Index);
};

// ---------------------------------------------------------------------------
// Base class, exception and association list

// A method receiving one report text.
using TOnLog = std::function<void(std::string_view Msg)>;
// A parameterless method of some object.
using TProcedureOfObject = std::function<void()>;

// A base class that reports through one log event, OnLog.
class TBaseClass : public core::TObject {
 public:
  QUILL_CLASS_NAME(TBaseClass)

  // Calls OnLog(Msg) when it is set.
  virtual void DoLog(std::string_view Msg);
  // DoLog(Msg).
  void Log(std::string_view Msg);
  // Log(SafeFormat(Fmt, Args)); a bad format logs Fmt itself.
  void LogFmt(std::string_view Fmt, core::TVarRecs Args);
  // Log(Prefix + " " + message + CR LF + GetExceptionDetails(E)); without a
  // Prefix the message comes first. CR LF also stands before empty details.
  void LogException(const std::exception& E, std::string_view Prefix = {});
  // Log(Name + "=True") or Log(Name + "=False").
  void LogBool(std::string_view Name, bool B);

  TOnLog OnLog;
};

// Raised by the argument-list accessors for an argument of the wrong kind.
QUILL_EXCEPTION(EBaseException, Exception);

// A named item of an association list.
class TAssocItem : public core::TObject {
 public:
  QUILL_CLASS_NAME(TAssocItem)
  TAssocItem() = default;
  explicit TAssocItem(std::string AName) : Name(std::move(AName)) {}

  std::string Name;
};

// An association item holding a byte string.
class TAssocAnsiStringItem : public TAssocItem {
 public:
  QUILL_CLASS_NAME(TAssocAnsiStringItem)
  TAssocAnsiStringItem(std::string AName, std::string AValue)
      : TAssocItem(std::move(AName)), Value(std::move(AValue)) {}

  virtual std::string GetValue() const { return Value; }
  virtual void SetValue(std::string V) { Value = std::move(V); }

  std::string Value;
};

// A named list of association items, itself an item (lists nest). Owns its
// items and frees them when cleared or destroyed.
class TAssocList : public TAssocItem {
 public:
  QUILL_CLASS_NAME(TAssocList)

  int32_t Count() const { return int32_t(Items.size()); }
  // Item Index (0-based); raises core::EListError out of range.
  TAssocItem* GetItem(int32_t Index) const;
  // Frees every item.
  void Clear() { Items.clear(); }
  // Appends Item (taking it over); returns its index.
  int32_t AddItem(std::unique_ptr<TAssocItem> Item);
  // Sets Item's Name to Name, then AddItem.
  int32_t Add(std::string_view Name, std::unique_ptr<TAssocItem> Item);
  // Add(Name, a new TAssocAnsiStringItem(Name, Value)).
  int32_t AddString(std::string_view Name, std::string_view Value);
  // The first item whose Name equals Name byte for byte; nullptr when none.
  TAssocItem* Find(std::string_view Name) const;
  bool Contains(std::string_view Name) const { return Find(Name) != nullptr; }
  // The value of the string item Name; empty when there is none. Raises
  // core::EInvalidCast when the item is not a TAssocAnsiStringItem.
  std::string GetString(std::string_view Name) const;
  // Sets the value of the string item Name, adding one when there is none.
  // Raises core::EInvalidCast when the item is not a TAssocAnsiStringItem.
  void SetString(std::string_view Name, std::string_view Value);

 private:
  std::vector<std::unique_ptr<TAssocItem>> Items;
};

// ---------------------------------------------------------------------------
// Conditional and Boolean routines

// A when C, else B.
std::string IfThen(bool C, std::string_view A, std::string_view B);
std::u16string IfThenW(bool C, std::u16string_view A, std::u16string_view B);
int32_t IfThenInt(bool C, int32_t A, int32_t B);
// V1 when C1, else V2 when C2, else Else.
std::string IfThen2(bool C1, std::string_view V1, bool C2, std::string_view V2,
                    std::string_view Else);
std::u16string IfThen2W(bool C1, std::u16string_view V1, bool C2, std::u16string_view V2,
                        std::u16string_view Else);
// The first Vi whose Ci holds, else Else.
std::string IfThen3(bool C1, std::string_view V1, bool C2, std::string_view V2, bool C3,
                    std::string_view V3, std::string_view Else);
std::string IfThen4(bool C1, std::string_view V1, bool C2, std::string_view V2, bool C3,
                    std::string_view V3, bool C4, std::string_view V4, std::string_view Else);
// WhenEmpty when S is empty; otherwise WhenNotEmpty, or S itself when
// WhenNotEmpty is empty.
std::string IfEmpty(std::string_view S, std::string_view WhenEmpty,
                    std::string_view WhenNotEmpty = {});
std::u16string IfEmptyW(std::u16string_view S, std::u16string_view WhenEmpty,
                        std::u16string_view WhenNotEmpty = {});
// "," when B, else empty.
std::string CommaIf(bool B);
// List + Separator + Item when List is not empty, else Item.
std::string AppendWithSeparator(std::string_view List, std::string_view Separator,
                                std::string_view Item);
inline int32_t BoolToInt(bool B) {
  return B ? 1 : 0;
}
// "1" or "0".
inline std::string BoolToDigit(bool B) {
  return B ? "1" : "0";
}

// ---------------------------------------------------------------------------
// Argument-list accessors (core::TVarRec carries the kind codes)

// The text of a string argument: vtString and vtAnsiString as they are,
// vtWideString and vtUnicodeString as UTF-8. Any other kind raises
// EBaseException "Parametr isn't string! (<kind code>)".
std::string VarRecToString(const core::TVarRec& V);
// VarRecToString(Args[Index]). An Index outside Args gives Default, except
// that a Default of the single byte 1 asks for core::Exception
// "StrIndex: Index out of bounds!" instead.
std::string StrParam(int32_t Index, core::TVarRecs Args, std::string_view Default);
// The UTF-16 text of a string argument: vtString and vtAnsiString converted
// as native (UTF-8) text, vtWideChar the one character, vtWideString and
// vtUnicodeString as they are. Other kinds raise EBaseException as above.
std::u16string VarRecToWideString(const core::TVarRec& V);
// As StrParam; the marker Default is the single UTF-16 unit 1.
std::u16string WideStrParam(int32_t Index, core::TVarRecs Args, std::u16string_view Default);
// The argument as a variant value: vtInteger, vtBoolean, vtExtended,
// vtCurrency and vtInt64 keep their kind; vtChar, vtString, vtPChar and
// vtAnsiString become a vtAnsiString; a vtVariant gives the value it holds;
// any other kind gives the empty value (vtNull).
core::TVarRec VarRecToVariant(const core::TVarRec& V);

// ---------------------------------------------------------------------------
// Flags and bits (a bit number is taken modulo the width of the value)

// True when Flags and Mask share a set bit.
inline bool HasFlag(uint32_t Flags, uint32_t Mask) {
  return (Flags & Mask) != 0;
}
// Sets (On) or clears the Mask bits of Flags; returns the new value.
uint32_t SetFlag(uint32_t& Flags, uint32_t Mask, bool On);
uint8_t SetByteFlag(uint8_t& Flags, uint8_t Mask, bool On);
inline uint32_t ClearFlag(uint32_t& Flags, uint32_t Mask) {
  return SetFlag(Flags, Mask, false);
}
// Value with bit Bit set (On) or cleared.
int32_t SetBit(int32_t Value, int32_t Bit, bool On);
// Whether bit Bit of Value is set (modulo 32; 64 for the 64-bit value).
bool IsBitSet(int32_t Value, uint8_t Bit);
bool IsBitSet(uint16_t Value, uint8_t Bit);
bool IsBitSet(uint32_t Value, uint8_t Bit);
bool IsBitSet(int64_t Value, uint8_t Bit);

// ---------------------------------------------------------------------------
// Numbers

// Min when Value < Min, else Max when Value > Max, else Value.
int64_t Clamp(int64_t Min, int64_t Value, int64_t Max);
int32_t ClampInt(int32_t Min, int32_t Value, int32_t Max);
inline uint8_t MinOfByte(uint8_t A, uint8_t B) {
  return A < B ? A : B;
}
inline uint8_t MaxOfByte(uint8_t A, uint8_t B) {
  return A > B ? A : B;
}
inline int32_t MinOfInt(int32_t A, int32_t B) {
  return A < B ? A : B;
}
inline int32_t MaxOfInt(int32_t A, int32_t B) {
  return A > B ? A : B;
}
inline int64_t MinOfInt64(int64_t A, int64_t B) {
  return A < B ? A : B;
}
inline int64_t MaxOfInt64(int64_t A, int64_t B) {
  return A > B ? A : B;
}
// True when X < 0.0001 (compared in extended precision): every negative value
// counts, no absolute value is taken; false for NaN.
bool IsNearZero(double X);
// True for the bytes '0' to '9'.
inline bool IsDigit(char Ch) {
  return Ch >= '0' && Ch <= '9';
}

// ---------------------------------------------------------------------------
// Text, memory and time

// A set of the byte values 0 to 255: bit n of Bytes[n / 8] stands for n.
struct TSetOfByte {
  uint8_t Bytes[32] = {};
  bool Contains(uint8_t N) const { return (Bytes[N >> 3] >> (N & 7)) & 1; }
};

// S := the Len bytes at Data; empty for Len <= 0.
void SetStringFromBuffer(std::string& S, const void* Data, int64_t Len);
// P + N bytes.
inline void* PtrAdd(void* P, uintptr_t N) {
  return static_cast<char*>(P) + N;
}
inline const void* PtrAdd(const void* P, uintptr_t N) {
  return static_cast<const char*>(P) + N;
}
// Base + Index * 8: the slot of an array of 8-byte items.
inline void* ElementAddress(void* Base, int64_t Index) {
  return static_cast<char*>(Base) + Index * 8;
}
// S := the empty set, then its first Len bytes (at most the set's 32) copied
// from Data.
void ByteSetFromBuffer(TSetOfByte& S, const void* Data, uint8_t Len);
// True when S is not empty and holds only telephone-keypad tone symbols
// (0-9, A-D, a-d, '*', '#') and blanks or tabs.
bool IsDtmfString(std::string_view S);
// The value of Name in a text of name=value words: after the first
// Name + "=" (anywhere, byte comparison), up to the next control byte or
// blank, or, when it starts with a double quote, the quoted text up to the
// next double quote or control byte other than TAB. Empty when there is none.
std::string ExtractParamValue(std::string_view Text, std::string_view Name);
// The value of Name in Text read as the lines of a string list (the text after
// "Name=" on the first such line; empty when none). Default only when
// reading fails; never raises.
std::string ValueFromText(std::string_view Text, std::string_view Name, std::string_view Default);
// ValueFromText(Text, Name, "") as a number (0 for a text that is no number);
// Default when that value is empty or anything fails. Never raises.
int32_t IntValueFromText(std::string_view Text, std::string_view Name, int32_t Default);
// With Now the 64-bit monotonic millisecond clock (GetTickCount64): when
// LastTick + Interval <= Now, stores Now in LastTick and returns true;
// otherwise false with LastTick unchanged. Never wraps.
bool IntervalElapsed(uint64_t& LastTick, uint64_t Interval);

}  // namespace sys
