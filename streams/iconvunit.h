// Character-set conversion of byte strings through the C library's iconv:
// the one conversion path of the library, with fixed normalisation of
// character-set names and a pluggable policy for conversions that cannot
// even start. Streams, compression, archives and XML.
//
// Names are lower-cased and common aliases mapped on the part before the
// first '/', so suffixes such as "//IGNORE" stay (as "//ignore"). A target
// with "//ignore" drops what cannot be converted; without it, text with an
// invalid or incomplete sequence comes back unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Exceptions.h"
#include "core/TypesUnit.h"
#include "system/MiscUnit.h"

namespace streams {

// What ConvertCharset does when a conversion cannot start.
enum TIconvErrorHandlerResult : int32_t {
  iehrIgnore = 0,  // give the text back unconverted, silently
  iehrLog = 1,     // the same, and log the failure once per pair of names
  iehrRaise = 2,   // raise the EIconvError to the caller
};

// The pair of normalised names of a conversion that could not start.
class IIconvErrorInfo : public virtual core::IRetainable {
 public:
  static constexpr core::TGUID IID =
      core::TGUID::FromString("{B6EB6926-02E2-4A74-9257-F4BA0B5CE697}");
  virtual const std::string& Source() const = 0;
  virtual const std::string& Target() const = 0;

 protected:
  ~IIconvErrorInfo() = default;
};

// Decides what a failed conversion start leads to.
class IIconvErrorHandler : public virtual core::IRetainable {
 public:
  static constexpr core::TGUID IID =
      core::TGUID::FromString("{A68C2D54-3025-4DC7-AA99-BD39874B3B19}");
  virtual TIconvErrorHandlerResult HandleError(IIconvErrorInfo* ErrorInfo) = 0;

 protected:
  ~IIconvErrorHandler() = default;
};

// The plain IIconvErrorInfo.
class TIconvErrorInfo : public core::TRetainable, public virtual IIconvErrorInfo {
 public:
  QUILL_CLASS_NAME(TIconvErrorInfo)

  TIconvErrorInfo(std::string Source, std::string Target)
      : source_(std::move(Source)), target_(std::move(Target)) {}

  const std::string& Source() const override { return source_; }
  const std::string& Target() const override { return target_; }

 protected:
  ~TIconvErrorInfo() override = default;
  void* GetInterface(const core::TGUID& IID) override;

 private:
  std::string source_;
  std::string target_;
};

// A handler that notes that a conversion failed and lets the caller go on
// (iehrIgnore). Used by one caller at a time.
class TSaveIconvErrorHandler : public core::TRetainable, public virtual IIconvErrorHandler {
 public:
  QUILL_CLASS_NAME(TSaveIconvErrorHandler)

  // Sets HadError; keeps the first error's information.
  TIconvErrorHandlerResult HandleError(IIconvErrorInfo* ErrorInfo) override;

  bool HadError() const { return had_error_; }
  // The first failure's names; empty while HadError is false.
  const core::Ref<IIconvErrorInfo>& ErrorInfo() const { return error_info_; }

 protected:
  ~TSaveIconvErrorHandler() override = default;
  void* GetInterface(const core::TGUID& IID) override;

 private:
  bool had_error_ = false;
  core::Ref<IIconvErrorInfo> error_info_;
};

// "iconv could not init conversion from '<Source>' to '<Target>'", with the
// pair as an IIconvErrorInfo the exception holds.
class EIconvError : public core::Exception {
 public:
  static constexpr std::string_view StaticClassName{"EIconvError"};
  [[gnu::always_inline]] EIconvError(std::string_view Source, std::string_view Target)
      : Exception(Text(Source, Target)), ErrorInfo(MakeInfo(Source, Target)) {}
  std::string_view ClassName() const override { return StaticClassName; }

  static std::string Text(std::string_view Source, std::string_view Target);
  static core::Ref<IIconvErrorInfo> MakeInfo(std::string_view Source, std::string_view Target);

  core::Ref<IIconvErrorInfo> ErrorInfo;
};

// Text converted from FromCharset to ToCharset (ConvertCharsetRaw). When the
// conversion cannot start, the result is Text unchanged and the policy is
// Handler's answer (iehrLog without a Handler): iehrLog calls
// LogIconvFailure, iehrRaise raises the EIconvError. Other exceptions (memory)
// pass through.
std::string ConvertCharset(std::string_view FromCharset, std::string_view ToCharset,
                           std::string_view Text, IIconvErrorHandler* Handler = nullptr);
// Text converted through iconv between the normalised names. A stateful
// target ends in its initial shift state. With "//ignore" in the target the
// result is what could be converted (an incomplete sequence at the very end
// is dropped); without it an invalid or incomplete sequence gives Text
// unchanged. Raises EIconvError with the normalised names when iconv cannot
// open the pair (a name holding a zero byte included). An empty name stands
// for the locale's encoding.
std::string ConvertCharsetRaw(std::string_view FromCharset, std::string_view ToCharset,
                              std::string_view Text);
// Lower-cases the ASCII letters of Name and maps an alias (MapCharsetAlias)
// on the part before its first '/', keeping the rest ("UTF-8//IGNORE" gives
// "utf-8//ignore").
void NormalizeCharsetName(std::string& Name);
// Replaces a lower-case alias by the name iconv knows: "gb2312", "gb18030"
// and "x-gbk" by "gbk", "unicode" by "ucs-2le", "ks_c_5601-1987" by
// "euc-kr", "8859-1" by "iso-8859-1", "iso-8859-8-i" by "iso-8859-8", "big5"
// by "big5-hkscs". Any other name stays.
void MapCharsetAlias(std::string& Name);
// Writes E to the error log, unless its pair of names is the pair logged last
// (so a failing pair is logged once, and again after another pair failed).
void LogIconvFailure(const EIconvError& E);
// The pair ("source/target") logged last by LogIconvFailure.
sys::TCSAnsiString& LastLoggedIconvPair();

}  // namespace streams
