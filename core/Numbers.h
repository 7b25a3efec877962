// Number routines: hexadecimal and other radix texts, integer and float
// parsing that never raises, size texts, minimum and maximum, rotations and
// byte swaps, the 48-bit generator, comparators and summing callbacks, and
// small value holders. Core types, strings and collections.
//
// Integer text syntax of every StrTo... routine: at most 255 bytes (a zero
// byte ends the text); leading spaces and TABs; an optional '-' or '+' (the
// unsigned forms refuse '-'); an optional base prefix '$', 'x', 'X', '0x' or
// '0X' (hexadecimal), '%' (binary) or '&' (octal); then digits of that base
// up to the end. Prefixed values may use all 64 bits and are read as two's
// complement of the target width; decimal values must fit the target width
// (and signed 64 bits), otherwise the text is invalid. Invalid text gives 0.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Object.h"
#include "core/VarRec.h"

namespace core {

// ---------------------------------------------------------------------------
// Value holders

// One 64-bit signed value.
class TInt64Object : public TObject {
 public:
  QUILL_CLASS_NAME(TInt64Object)
  explicit TInt64Object(int64_t Value) : Value(Value) {}
  int64_t Value;
};

// One pointer-sized signed value.
class TNativeIntObject : public TObject {
 public:
  QUILL_CLASS_NAME(TNativeIntObject)
  explicit TNativeIntObject(intptr_t Value) : Value(Value) {}
  intptr_t Value;
};

// One tagged value of an argument list (its kind code and value).
class TVarRecObject : public TObject {
 public:
  QUILL_CLASS_NAME(TVarRecObject)
  explicit TVarRecObject(TVarRec Value) : Value(std::move(Value)) {}
  TVarRecKind Kind() const { return Value.Kind(); }
  TVarRec Value;
};

// 1 when A's value is greater, -1 when smaller, 0 when equal.
using TValueComparator = int32_t (*)(const void* A, const void* B);
// Adds B's value into the value at Sum.
using TValueSumator = void (*)(void* Sum, const void* B);
using TIntegerArray = std::vector<int32_t>;

// ---------------------------------------------------------------------------
// Hexadecimal and radix texts

// True when S is not empty and every byte is a hexadecimal digit.
bool IsHex(std::string_view S);
// S read as hexadecimal without prefix, wrapping at 32 bits; a byte that is
// no hexadecimal digit counts as 0; "" gives 0.
uint32_t HexToInt(std::string_view S);
// 0-15 for a hexadecimal digit, 0 for any other byte.
uint8_t HexDigitValue(char Ch);
// "0123456789ABCDEF"[V and 15].
char HexDigitChar(uint32_t V);
// Upper-case hexadecimal without leading zeros ("0" for 0); unless NoPad a
// '0' goes in front of an odd number of digits.
std::string IntToHexEven(uint64_t Value, bool NoPad = false);
// Upper-case hexadecimal filled with '0' to the next multiple of N digits
// (N below 1 counts as 1).
std::string IntToHexPadded(uint64_t Value, uint8_t N);
// 4, 8 or 16 upper-case digits: the fewest of those that hold Value.
std::string IntToHexFast(uint64_t Value);
// IntToHexEven(Value) filled with '0' to 8 digits, as a short string.
ShortString IntToHex8Short(uint32_t Value);
// Two hexadecimal digits per byte of Data, lower case unless UpperCase.
std::string BinToHexStr(std::string_view Data, bool UpperCase = false);
// Two upper-case hexadecimal digits per byte of Len bytes at Buf.
std::string BytesToHex(const void* Buf, int32_t Len);
// length(Hex) div DigitsPerByte bytes, each HexToInt of its group of digits
// cut to 8 bits; "" for DigitsPerByte below 1.
std::string HexStrToBin(std::string_view Hex, int32_t DigitsPerByte = 2);
// Binary digits without leading zeros ("0" for 0).
std::string IntToBin(uint32_t Value);
// The value of a text of binary digits ('1' adds one, any other byte none),
// wrapping at 32 bits.
uint32_t BinToInt(std::string_view S);
// Octal digits filled with '0' to MinDigits; 0 gives MinDigits zeros (""
// for MinDigits 0 or less). A negative Value is written as its 32-bit two's
// complement.
std::string IntToOct(int32_t Value, int32_t MinDigits);

// ---------------------------------------------------------------------------
// Parsing (none raises)

// 32 bits: with Unsigned the unsigned parse (0 to 4294967295, returned as its
// bit pattern), otherwise the signed parse; 0 when invalid.
int32_t StrToIntVal(std::string_view S, bool Unsigned = false);
// 64 bits, as StrToIntVal.
int64_t StrToInt64Val(std::string_view S, bool Unsigned = false);
int64_t StrToInt64Signed(std::string_view S);
int32_t StrToIntOrZero(std::string_view S);
int32_t StrToLongIntOrZero(std::string_view S);
int64_t StrToInt64OrZero(std::string_view S);
intptr_t StrToNativeIntOrZero(std::string_view S);
// Unsigned 32-bit.
uint32_t StrToCardinalVal(std::string_view S);
// Unsigned 64-bit.
uint64_t StrToQWordVal(std::string_view S);
// Unsigned 16-bit (port numbers): decimal text above 65535 is invalid (0).
uint16_t StrToWordVal(std::string_view S);
// StrToWordVal with the 1-based position of the offending byte in Code (0
// for a valid text, 256 for an over-long one; for a decimal value above
// 65535, the digit at which it went out of range). For "" the result is 0
// and Code is left unchanged.
uint16_t StrToWordCode(std::string_view S, int32_t& Code);
// Unsigned 8-bit.
uint8_t StrToByteVal(std::string_view S);
// Signed 64-bit; Default for "" and for an invalid text.
int64_t StrToInt64Def(std::string_view S, int64_t Default);
// A float whose decimal separator may be '.' or ','; 0 for "" and for any
// text that is no float ("1,234.5" included).
double StrToFloatAny(std::string_view S);
// True when S is not empty and every byte is a decimal digit (with AllowHex
// also a-f and A-F), a first '+' or '-' allowed; a lone sign is False.
bool IsNumber(std::string_view S, bool AllowHex = false);

// ---------------------------------------------------------------------------
// Number texts

// Digits of 0 or less: Value rounded to an integer (halves to even; values
// beyond 64 bits are written whole); otherwise Value with Digits decimals
// ("%.<Digits>f").
std::string FloatToStrDigits(int32_t Digits, double Value);
// Bytes in MB (2 decimals) above MBAbove (0 means 1048576), else in kB (no
// decimals) above KBAbove, else in B.
std::string BytesToSizeStr(int64_t Bytes, int64_t MBAbove, int64_t KBAbove);
// GB above 512 MB, MB above 512 kB (2 decimals), with ShowBytes B up to 512,
// else kB (no decimals).
std::string SizeToStrEx(int64_t Bytes, bool ShowBytes);
std::string SizeToStr(int64_t Bytes);

// ---------------------------------------------------------------------------
// Arithmetic and bits

// Base to the power Exponent, wrapping at 32 bits; 1 for Exponent 0 or less.
uint32_t IntPower(uint32_t Base, int32_t Exponent);
inline int32_t MinInt32(int32_t A, int32_t B) {
  return A < B ? A : B;
}
inline int32_t MaxInt32(int32_t A, int32_t B) {
  return A > B ? A : B;
}
inline int64_t MinInt64(int64_t A, int64_t B) {
  return A < B ? A : B;
}
inline int64_t MaxInt64(int64_t A, int64_t B) {
  return A > B ? A : B;
}
inline int64_t MinOf64(int64_t A, int64_t B) {
  return MinInt64(A, B);
}
inline int64_t MaxOf64(int64_t A, int64_t B) {
  return MaxInt64(A, B);
}
// The number of decimal digits of N (1 for 0; a negative N counts the digits
// of its magnitude).
int32_t DecimalDigits(int64_t N);
// (X - X0) * ((Y1 - Y0) / (X1 - X0)) + Y0.
double Interpolate(double X0, double X1, double Y0, double Y1, double X);
inline uint32_t RotateLeft32(uint32_t V, uint32_t N) {
  return std::rotl(V, int(N & 31));
}
inline uint32_t RotateRight32(uint32_t V, uint32_t N) {
  return std::rotr(V, int(N & 31));
}
inline uint64_t RotateRight64(uint64_t V, uint32_t N) {
  return std::rotr(V, int(N & 63));
}
inline uint16_t Swap16(uint16_t V) {
  return __builtin_bswap16(V);
}
inline uint32_t Swap32(uint32_t V) {
  return __builtin_bswap32(V);
}
inline uint32_t SwapLongWord(uint32_t V) {
  return __builtin_bswap32(V);
}
inline int32_t SwapInt32(int32_t V) {
  return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(V)));
}

// ---------------------------------------------------------------------------
// Random values

// The 48-bit generator: state = (Seed shl 16) or 0x330E. The state is shared
// by the process (atomically); it starts at 1.
void Seed48(uint32_t Seed);
// state = (state * 0x5DEECE66D + 0xB) mod 2^48; returns the new state.
uint64_t Next48();
// Next48 * 2^-48 * X: uniform in [0, X).
double Random48(double X);
// Uniform in 0 .. 2147483646 (a generator of the calling thread).
int32_t Random31();
// (Random31 shl 32) or Random31.
int64_t Random62();

// ---------------------------------------------------------------------------
// Comparators and summing callbacks

// Over long double values; 0 when equal or when the difference is no number.
int32_t CompareExtended(const void* A, const void* B);
// Over int64_t values.
int32_t CompareInt64(const void* A, const void* B);
int32_t CompareInt64Desc(const void* A, const void* B);
// *Sum += *B / *Sum += *B * *B over int64_t values (wrapping).
void AddInt64(void* Sum, const void* B);
void AddSquare(void* Sum, const void* B);

}  // namespace core
