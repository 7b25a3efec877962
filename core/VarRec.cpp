/*
 * Builds, reads and compares tagged values whose kind code decides where the payload sits: plain
 * values and borrowed pointers in the union Bits_, owned strings and held variants in Owned_. The
 * factories set the kind and its storage together. The readers test the kind before touching
 * either, so asking for the wrong kind gives an empty result or false instead of an exception from
 * std::get.
 */
#include "core/VarRec.h"

#include <cstring>

namespace core {

TVarRec TVarRec::Currency(int64_t Scaled) {
  TVarRec v;
  v.Kind_ = vtCurrency;
  v.Bits_.VInt64 = Scaled;
  return v;
}

TVarRec TVarRec::WideString(std::u16string V) {
  TVarRec v(std::move(V));
  // The constructor has already stored the text and tagged it vtUnicodeString; only the tag
  // changes, so VWide reads both kinds alike.
  v.Kind_ = vtWideString;
  return v;
}

TVarRec TVarRec::ShortStr(std::string_view V) {
  return TVarRec(ShortString(V));
}

TVarRec TVarRec::Interface(IUnknown* V) {
  TVarRec v;
  v.Kind_ = vtInterface;
  v.Bits_.VInterface = V;
  return v;
}

TVarRec TVarRec::Variant(TVarRec V) {
  TVarRec v;
  v.Kind_ = vtVariant;
  v.Owned_ = std::make_shared<const TVarRec>(std::move(V));
  return v;
}

bool TVarRec::IsString() const {
  switch (Kind_) {
    case vtString:
    case vtPChar:
    case vtAnsiString:
    case vtWideString:
    case vtUnicodeString:
    case vtPWideChar:
      return true;
    default:
      return false;
  }
}

bool TVarRec::IsInteger() const {
  return Kind_ == vtInteger || Kind_ == vtInt64 || Kind_ == vtQWord;
}

std::string_view TVarRec::VBytes() const {
  if (Kind_ != vtString && Kind_ != vtAnsiString) return {};
  // The view points into this value's own string, so it must not outlive the value.
  return std::get<std::string>(Owned_);
}

std::u16string_view TVarRec::VWide() const {
  if (Kind_ != vtWideString && Kind_ != vtUnicodeString) return {};
  return std::get<std::u16string>(Owned_);
}

const TVarRec& TVarRec::VVariant() const {
  // Static, so the returned reference stays valid after the call.
  static const TVarRec empty;
  if (Kind_ != vtVariant) return empty;
  return *std::get<std::shared_ptr<const TVarRec>>(Owned_);
}

const TVarRec& TVarRec::Unwrapped() const {
  // Variant(Variant(5)) takes two steps and ends at the vtInteger 5.
  const TVarRec* v = this;
  while (v->Kind_ == vtVariant) v = &v->VVariant();
  return *v;
}

bool TVarRec::GetInt64(int64_t& Value) const {
  switch (Kind_) {
    case vtInteger:
      Value = Bits_.VInteger;
      return true;
    case vtInt64:
      Value = Bits_.VInt64;
      return true;
    case vtQWord:
      // Values above the signed range wrap: 2^64 - 1 comes out as -1.
      Value = static_cast<int64_t>(Bits_.VQWord);
      return true;
    default:
      return false;
  }
}

bool TVarRec::GetFloat(double& Value) const {
  switch (Kind_) {
    case vtExtended:
      Value = Bits_.VExtended;
      return true;
    case vtCurrency:
      // A stored 12345 gives 1.2345.
      Value = static_cast<double>(Bits_.VInt64) / 10000.0;
      return true;
    default:
      return false;
  }
}

bool operator==(const TVarRec& a, const TVarRec& b) {
  // No conversion between kinds: a vtInteger 5 differs from a vtInt64 5. Past this test, both
  // sides use the same storage.
  if (a.Kind_ != b.Kind_) return false;
  switch (a.Kind_) {
    case vtNull:
      return true;
    case vtInteger:
      return a.Bits_.VInteger == b.Bits_.VInteger;
    case vtBoolean:
      return a.Bits_.VBoolean == b.Bits_.VBoolean;
    case vtChar:
      return a.Bits_.VChar == b.Bits_.VChar;
    case vtWideChar:
      return a.Bits_.VWideChar == b.Bits_.VWideChar;
    case vtExtended:
      // Compared as doubles, so NaN differs from itself and 0.0 equals -0.0.
      return a.Bits_.VExtended == b.Bits_.VExtended;
    case vtString:
    case vtAnsiString:
      return a.VBytes() == b.VBytes();
    case vtWideString:
    case vtUnicodeString:
      return a.VWide() == b.VWide();
    case vtVariant:
      // Recurses once per nested variant.
      return a.VVariant() == b.VVariant();
    case vtPChar:
      return a.Bits_.VPChar == b.Bits_.VPChar;
    case vtPWideChar:
      return a.Bits_.VPWideChar == b.Bits_.VPWideChar;
    case vtPointer:
      return a.Bits_.VPointer == b.Bits_.VPointer;
    case vtObject:
      return a.Bits_.VObject == b.Bits_.VObject;
    case vtInterface:
      return a.Bits_.VInterface == b.Bits_.VInterface;
    default:  // vtCurrency, vtInt64, vtQWord, vtClass
      return a.Bits_.VInt64 == b.Bits_.VInt64;
  }
}

}  // namespace core
