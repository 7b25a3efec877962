// The tagged argument value of the library: one entry of a printf-style
// argument list and the library's variant value, with the platform's kind
// codes. Core types, strings and collections.
//
// An argument list is passed as TVarRecs, a view that a braced list builds:
//   SafeFormat("%s (%d)", {name, 42});
// A list that must be kept is a TVarRecArray (a vector of values).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/Object.h"

namespace core {

class IUnknown;

// The kind code of a tagged value. The codes are the platform's and are
// printed and stored by callers, so they never change. vtNull is not one of
// the platform's codes: it marks an empty value (a variant holding nothing).
enum TVarRecKind : uint8_t {
  vtInteger = 0,         // signed 32-bit integer
  vtBoolean = 1,         // Boolean
  vtChar = 2,            // one byte character
  vtExtended = 3,        // floating-point value (held as a double)
  vtString = 4,          // short string, at most 255 bytes
  vtPointer = 5,         // untyped pointer
  vtPChar = 6,           // zero-terminated byte string (not owned)
  vtObject = 7,          // object reference (not owned)
  vtClass = 8,           // class reference (never built here)
  vtWideChar = 9,        // one UTF-16 unit
  vtPWideChar = 10,      // zero-terminated UTF-16 string (not owned)
  vtAnsiString = 11,     // byte string
  vtCurrency = 12,       // currency: a 64-bit count of 1/10000 units
  vtVariant = 13,        // a variant holding another value
  vtInterface = 14,      // interface reference (not counted)
  vtWideString = 15,     // UTF-16 string (the OLE string kind)
  vtInt64 = 16,          // signed 64-bit integer
  vtQWord = 17,          // unsigned 64-bit integer
  vtUnicodeString = 18,  // UTF-16 string
  vtNull = 255,          // empty value
};

// A short string: a length byte and at most 255 bytes. Longer input is cut.
struct ShortString {
  static constexpr size_t MaxLength = 255;

  ShortString() = default;
  ShortString(std::string_view S) { Assign(S); }  // NOLINT: implicit like the platform's
  void Assign(std::string_view S) {
    Len = static_cast<uint8_t>(S.size() > MaxLength ? MaxLength : S.size());
    for (size_t i = 0; i < Len; ++i) Data[i] = S[i];
  }
  std::string_view View() const { return {Data, Len}; }
  std::string ToString() const { return std::string(View()); }
  size_t size() const { return Len; }
  friend bool operator==(const ShortString& a, const ShortString& b) {
    return a.View() == b.View();
  }

  uint8_t Len = 0;
  char Data[MaxLength] = {};
};

// One tagged value. Strings of the kinds vtString, vtAnsiString, vtWideString
// and vtUnicodeString are owned copies; vtPChar, vtPWideChar, vtPointer,
// vtObject and vtInterface hold the caller's pointer, which must outlive the
// value (as it does for an argument list that lives for one call). Copying a
// value copies its strings; a variant shares the value it holds.
class TVarRec {
 public:
  // An empty value (vtNull).
  TVarRec() noexcept : Kind_(vtNull) { Bits_.VInt64 = 0; }

  // Integers: 8-, 16- and 32-bit signed and 8- and 16-bit unsigned values
  // are vtInteger; 32-bit unsigned and 64-bit signed values vtInt64;
  // 64-bit unsigned values vtQWord.
  TVarRec(int32_t V) noexcept : Kind_(vtInteger) {
    Bits_.VInt64 = 0;
    Bits_.VInteger = V;
  }
  TVarRec(int16_t V) noexcept : TVarRec(int32_t{V}) {}
  TVarRec(int8_t V) noexcept : TVarRec(int32_t{V}) {}
  TVarRec(uint16_t V) noexcept : TVarRec(int32_t{V}) {}
  TVarRec(uint8_t V) noexcept : TVarRec(int32_t{V}) {}
  TVarRec(uint32_t V) noexcept : Kind_(vtInt64) { Bits_.VInt64 = V; }
  TVarRec(long V) noexcept : Kind_(vtInt64) { Bits_.VInt64 = V; }
  TVarRec(long long V) noexcept : Kind_(vtInt64) { Bits_.VInt64 = V; }
  TVarRec(unsigned long V) noexcept : Kind_(vtQWord) { Bits_.VQWord = V; }
  TVarRec(unsigned long long V) noexcept : Kind_(vtQWord) { Bits_.VQWord = V; }
  TVarRec(bool V) noexcept : Kind_(vtBoolean) {
    Bits_.VInt64 = 0;
    Bits_.VBoolean = V;
  }
  TVarRec(char V) noexcept : Kind_(vtChar) {
    Bits_.VInt64 = 0;
    Bits_.VChar = V;
  }
  TVarRec(char16_t V) noexcept : Kind_(vtWideChar) {
    Bits_.VInt64 = 0;
    Bits_.VWideChar = V;
  }
  TVarRec(double V) noexcept : Kind_(vtExtended) { Bits_.VExtended = V; }
  TVarRec(float V) noexcept : TVarRec(double{V}) {}
  TVarRec(long double V) noexcept : TVarRec(static_cast<double>(V)) {}

  // Byte strings: std::string and views are copied (vtAnsiString); a
  // ShortString is vtString; a zero-terminated text is vtPChar (not copied;
  // nullptr reads as "").
  TVarRec(const std::string& V) : Kind_(vtAnsiString), Owned_(V) { Bits_.VInt64 = 0; }
  TVarRec(std::string&& V) : Kind_(vtAnsiString), Owned_(std::move(V)) { Bits_.VInt64 = 0; }
  TVarRec(std::string_view V) : Kind_(vtAnsiString), Owned_(std::string(V)) { Bits_.VInt64 = 0; }
  TVarRec(const ShortString& V) : Kind_(vtString), Owned_(V.ToString()) { Bits_.VInt64 = 0; }
  TVarRec(const char* V) noexcept : Kind_(vtPChar) { Bits_.VPChar = V; }
  TVarRec(char* V) noexcept : TVarRec(static_cast<const char*>(V)) {}

  // UTF-16 strings: std::u16string and views are copied (vtUnicodeString);
  // a zero-terminated UTF-16 text is vtPWideChar (not copied).
  TVarRec(const std::u16string& V) : Kind_(vtUnicodeString), Owned_(V) { Bits_.VInt64 = 0; }
  TVarRec(std::u16string&& V) : Kind_(vtUnicodeString), Owned_(std::move(V)) { Bits_.VInt64 = 0; }
  TVarRec(std::u16string_view V) : Kind_(vtUnicodeString), Owned_(std::u16string(V)) {
    Bits_.VInt64 = 0;
  }
  TVarRec(const char16_t* V) noexcept : Kind_(vtPWideChar) { Bits_.VPWideChar = V; }

  // Pointers: an object of the TObject family is vtObject, any other pointer
  // vtPointer (nullptr too).
  TVarRec(std::nullptr_t) noexcept : Kind_(vtPointer) { Bits_.VPointer = nullptr; }
  template <class T, class = std::enable_if_t<!std::is_same_v<std::remove_cv_t<T>, char> &&
                                              !std::is_same_v<std::remove_cv_t<T>, char16_t>>>
  TVarRec(T* V) noexcept {
    if constexpr (std::is_base_of_v<TObject, std::remove_cv_t<T>>) {
      Kind_ = vtObject;
      Bits_.VObject = const_cast<TObject*>(static_cast<const TObject*>(V));
    } else {
      Kind_ = vtPointer;
      Bits_.VPointer = static_cast<const void*>(V);
    }
  }

  // The kinds that have no C++ type of their own.
  static TVarRec Currency(int64_t Scaled);  // Scaled = amount x 10000
  static TVarRec WideString(std::u16string V);
  static TVarRec ShortStr(std::string_view V);
  static TVarRec Interface(IUnknown* V);
  // A variant (vtVariant) holding V; the held value is shared by copies.
  static TVarRec Variant(TVarRec V);

  TVarRecKind Kind() const { return Kind_; }
  bool IsNull() const { return Kind_ == vtNull; }
  bool IsString()
      const;  // vtString, vtPChar, vtAnsiString, vtWideString, vtUnicodeString, vtPWideChar
  bool IsInteger() const;  // vtInteger, vtInt64, vtQWord

  // The stored value of each kind; a value of another kind gives 0, false,
  // nullptr or an empty text.
  int32_t VInteger() const { return Kind_ == vtInteger ? Bits_.VInteger : 0; }
  bool VBoolean() const { return Kind_ == vtBoolean && Bits_.VBoolean; }
  char VChar() const { return Kind_ == vtChar ? Bits_.VChar : '\0'; }
  double VExtended() const { return Kind_ == vtExtended ? Bits_.VExtended : 0.0; }
  const void* VPointer() const { return Kind_ == vtPointer ? Bits_.VPointer : nullptr; }
  const char* VPChar() const { return Kind_ == vtPChar ? Bits_.VPChar : nullptr; }
  TObject* VObject() const { return Kind_ == vtObject ? Bits_.VObject : nullptr; }
  char16_t VWideChar() const { return Kind_ == vtWideChar ? Bits_.VWideChar : u'\0'; }
  const char16_t* VPWideChar() const { return Kind_ == vtPWideChar ? Bits_.VPWideChar : nullptr; }
  int64_t VCurrency() const { return Kind_ == vtCurrency ? Bits_.VInt64 : 0; }
  IUnknown* VInterface() const { return Kind_ == vtInterface ? Bits_.VInterface : nullptr; }
  int64_t VInt64() const { return Kind_ == vtInt64 ? Bits_.VInt64 : 0; }
  uint64_t VQWord() const { return Kind_ == vtQWord ? Bits_.VQWord : 0; }
  // vtString and vtAnsiString: the owned bytes.
  std::string_view VBytes() const;
  // vtWideString and vtUnicodeString: the owned UTF-16 text.
  std::u16string_view VWide() const;
  // vtVariant: the value held; an empty value for any other kind.
  const TVarRec& VVariant() const;

  // The value with variants unwrapped (a variant of a variant included).
  const TVarRec& Unwrapped() const;

  // Integer kinds as a 64-bit value (vtQWord as its bit pattern); false for
  // any other kind.
  bool GetInt64(int64_t& Value) const;
  // Floating and currency kinds as a double; false for any other kind.
  bool GetFloat(double& Value) const;

  // Byte-equal comparison of kind and value (strings by content, variants by
  // the values they hold, pointers by address).
  friend bool operator==(const TVarRec& a, const TVarRec& b);

 private:
  TVarRecKind Kind_;
  union {
    int32_t VInteger;
    bool VBoolean;
    char VChar;
    double VExtended;
    const void* VPointer;
    const char* VPChar;
    TObject* VObject;
    char16_t VWideChar;
    const char16_t* VPWideChar;
    IUnknown* VInterface;
    int64_t VInt64;
    uint64_t VQWord;
  } Bits_;
  std::variant<std::monostate, std::string, std::u16string, std::shared_ptr<const TVarRec>> Owned_;
};

// A kept list of tagged values.
using TVarRecArray = std::vector<TVarRec>;

// A view of an argument list: built from a braced list ({a, b, 42}), a
// TVarRecArray or a span. It does not own the values: pass it down a call,
// never keep it.
class TVarRecs {
 public:
  constexpr TVarRecs() noexcept = default;
  // The view of a braced list: valid to the end of the full expression, so
  // for the call it is an argument of.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winit-list-lifetime"
  constexpr TVarRecs(std::initializer_list<TVarRec> List) noexcept
      : Data_(List.begin()), Size_(List.size()) {}
#pragma GCC diagnostic pop
  TVarRecs(const TVarRecArray& List) noexcept : Data_(List.data()), Size_(List.size()) {}
  constexpr TVarRecs(std::span<const TVarRec> List) noexcept
      : Data_(List.data()), Size_(List.size()) {}

  constexpr size_t size() const noexcept {
    return Size_;
  }
  constexpr bool empty() const noexcept {
    return Size_ == 0;
  }
  // Index of the last value; -1 for an empty list.
  constexpr int32_t High() const noexcept {
    return static_cast<int32_t>(Size_) - 1;
  }
  constexpr const TVarRec& operator[](size_t i) const noexcept {
    return Data_[i];
  }
  constexpr const TVarRec* begin() const noexcept {
    return Data_;
  }
  constexpr const TVarRec* end() const noexcept {
    return Data_ + Size_;
  }
  TVarRecArray ToArray() const {
    return TVarRecArray(begin(), end());
  }

 private:
  const TVarRec* Data_ = nullptr;
  size_t Size_ = 0;
};

}  // namespace core
