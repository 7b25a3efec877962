// Header values of parsed and composed messages: the raw value as the message
// holds it, its decoded text, its name=value parameters, and the typed
// headers the mail library interprets (content type, transfer encoding,
// disposition, priority, date). Mail and MIME (MailParserUnit).
//
// All texts are byte strings; decoded texts are UTF-8. Nothing here raises
// for malformed input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/GenericList.h"
#include "core/TypesUnit.h"
#include "mail/MimeEncodings.h"

namespace mail {

class TMimePart;

// One parameter of a structured header.
class THeaderAttribute : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(THeaderAttribute)

  THeaderAttribute(std::string Name, std::string Value)
      : Name(std::move(Name)), Value(std::move(Value)) {}

  std::string Name;   // lower case when parsed, as given when set
  std::string Value;  // decoded UTF-8 text

 protected:
  ~THeaderAttribute() override = default;
};

// The ordered parameters of one header; owns (releases) its items.
class THeaderAttributes : public core::TAutoCleanGenericList<THeaderAttribute> {
 public:
  QUILL_CLASS_NAME(THeaderAttributes)

  // An empty list with Separator, then Parse(Text).
  THeaderAttributes(std::string_view Text, char Separator);
  explicit THeaderAttributes(char Separator) : Separator(Separator) {}

  // Releases every item and parses the parameters after the first ';' of
  // Text. RFC 2231 segments (name*, name*N, name*N*) of one name are joined
  // in the order of N, starred segments percent-decoded, the charset of
  // segment 0 applied once to the joined value; such a value replaces a
  // plain parameter of the same name, whichever came first.
  void Parse(std::string_view Text);
  // The first attribute whose name equals Name ignoring ASCII case, or null.
  THeaderAttribute* Find(std::string_view Name) const;
  // Its value, or "".
  std::string GetAttribute(std::string_view Name) const;
  // A non-empty Value replaces the found attribute's value or appends a new
  // attribute (Name stored as given); an empty one removes and releases it.
  void SetAttribute(std::string_view Name, std::string_view Value);
  // Appends Separator + " " + name + "=" + quoted value for every attribute.
  // A value holding 8-bit bytes, '"' or "=?" becomes one Q-encoded word; '\' is
  // written as "\\" and CR and LF are dropped, so a value cannot end the
  // header line. An attribute whose name is no token (blanks, controls,
  // quotes, separators) is not written: it would change how the rest of the
  // header reads.
  void AppendTo(std::string& Text) const;
  // AppendTo over an empty text.
  std::string Format() const;

  char Separator;

 protected:
  ~THeaderAttributes() override = default;
};

// Tag of the constructors that make a blank value for CreateParsed.
struct TBlankHeader {};

// The value of one header: the raw text (folded, encoded words undecoded,
// no header name), its lazily parsed parameters, and the owning part.
class THeaderValue : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(THeaderValue)

  // Value := EncodeText(Text) (Text is decoded UTF-8 text).
  explicit THeaderValue(std::string_view Text = {}, TMimePart* Owner = nullptr);
  explicit THeaderValue(TBlankHeader) {}

  // A new value of this class made blank and filled with SetValue(Raw).
  static core::Ref<THeaderValue> CreateParsed(std::string_view Raw, TMimePart* Owner);

  // Every line break of Text with the white space after it becomes one blank;
  // other CRs are dropped.
  static std::string Unfold(std::string_view Text);
  // Text ready for a header: CR and LF become blanks; text with 8-bit bytes
  // becomes folded UTF-8 B-words, ASCII text is folded at blanks (78).
  static std::string EncodeText(std::string_view Text);
  // Unfold(Raw) decoded through THeaderTools::DecodeHeaderText with Owner.
  std::string DecodeText(std::string_view Raw);

  // Attributes, parsed from the value on first use.
  THeaderAttribute* FindAttribute(std::string_view Name);
  std::string GetAttribute(std::string_view Name);
  // Sets an attribute (an empty list is made when there is none yet);
  // unless KeepUnmodified, the value is rebuilt before its next read.
  void SetAttribute(std::string_view Name, std::string_view Value, bool KeepUnmodified = false);

  virtual void SetValue(std::string_view Text);
  virtual void ParseAttributes();
  virtual void Rebuild() {}
  virtual void StoreAttributes();
  virtual THeaderValue* SetRawValue(std::string_view Text);
  virtual std::string GetValue();
  virtual std::string GetText();
  virtual void SetText(std::string_view Text);
  // GetValue cut before its first ';', trimmed of blanks, TAB, CR and LF.
  virtual std::string GetMainValue();

  THeaderAttributes* Attributes() const { return attributes_.get(); }
  TMimePart* Owner = nullptr;  // not owned
  bool Modified = false;

 protected:
  ~THeaderValue() override = default;

  std::string value_;
  core::Ref<THeaderAttributes> attributes_;

  template <class T>
  static core::Ref<T> ParsedAs(std::string_view Raw, TMimePart* Owner) {
    auto v = core::MakeRef<T>(TBlankHeader{});
    v->Owner = Owner;
    v->SetValue(Raw);
    return v;
  }
};

// Content-Type.
class TContentTypeHeader : public THeaderValue {
 public:
  QUILL_CLASS_NAME(TContentTypeHeader)

  // MimeType stored lower-cased, then Rebuild (a multipart gets a new
  // boundary when Boundary is empty).
  explicit TContentTypeHeader(std::string_view MimeType, std::string_view Charset = {},
                              std::string_view Boundary = {}, std::string_view Name = {});
  explicit TContentTypeHeader(TBlankHeader) : THeaderValue(TBlankHeader{}) {}
  static core::Ref<TContentTypeHeader> CreateParsed(std::string_view Raw, TMimePart* Owner) {
    return ParsedAs<TContentTypeHeader>(Raw, Owner);
  }

  void SetValue(std::string_view Text) override;
  void Rebuild() override;

  std::string MainType() const;
  std::string SubType() const;
  bool HasMainType(std::string_view Type) const;
  bool IsMimeType(std::string_view Type) const;
  bool IsHTML() const { return IsMimeType("text/html"); }
  bool IsPlainText() const { return MimeType.empty() || IsMimeType("text/plain"); }
  // DetectedCharset when not empty, else Charset.
  std::string GetCharset() const;
  // When no charset is declared or detected and Text is not empty: with
  // Force, or when Text holds 8-bit bytes, DetectedCharset := GuessCharset.
  void DetectCharset(std::string_view Text, bool Force);
  // The charset header texts of the part are decoded with: the declared
  // one, else one guessed from the first 8-bit header text (kept apart from
  // the body's DetectedCharset).
  std::string HeaderCharset(std::string_view Text);
  void SetMimeType(std::string_view Type);
  void SetBoundary(std::string_view Text);
  void SetCharset(std::string_view Text);
  void SetName(std::string_view Text);
  // application/pkcs7-mime (or x-pkcs7-mime) with smime-type enveloped-data.
  bool IsEncrypted();
  // multipart/signed, application/(x-)pkcs7-signature, or (x-)pkcs7-mime
  // with smime-type signed-data.
  bool IsSigned();

  std::string MimeType;
  std::string Boundary;
  std::string Charset;
  std::string DetectedCharset;
  std::string GuessedHeaderCharset;
  // A name found in a message: data only, never a path to write to.
  std::string Name;
  bool IsMultipart = false;

 protected:
  ~TContentTypeHeader() override = default;
};

// Content-Transfer-Encoding.
class TContentTransferEncodingHeader : public THeaderValue {
 public:
  QUILL_CLASS_NAME(TContentTransferEncodingHeader)

  explicit TContentTransferEncodingHeader(TMIMEEncoding Encoding);
  explicit TContentTransferEncodingHeader(TBlankHeader) : THeaderValue(TBlankHeader{}) {}
  static core::Ref<TContentTransferEncodingHeader> CreateParsed(std::string_view Raw,
                                                                TMimePart* Owner) {
    return ParsedAs<TContentTransferEncodingHeader>(Raw, Owner);
  }

  // "base64", "quoted-printable" and "8bit" (trimmed, any case) give their
  // encoding; anything else me7bit.
  void SetValue(std::string_view Text) override;
  // meUuencode and values outside the enumeration write "8bit" (the body is
  // written decoded).
  void Rebuild() override;
  void SetEncoding(TMIMEEncoding Value);

  TMIMEEncoding Encoding = me7bit;

 protected:
  ~TContentTransferEncodingHeader() override = default;
};

// Content-Disposition.
class TContentDispositionHeader : public THeaderValue {
 public:
  QUILL_CLASS_NAME(TContentDispositionHeader)

  TContentDispositionHeader(std::string_view DispositionType, std::string_view FileName);
  explicit TContentDispositionHeader(TBlankHeader) : THeaderValue(TBlankHeader{}) {}
  static core::Ref<TContentDispositionHeader> CreateParsed(std::string_view Raw, TMimePart* Owner) {
    return ParsedAs<TContentDispositionHeader>(Raw, Owner);
  }

  void SetValue(std::string_view Text) override;
  void Rebuild() override;
  void SetDispositionType(std::string_view Text);
  void SetFileName(std::string_view Text);

  // A name found in a message: data only, never a path to write to.
  std::string FileName;
  std::string DispositionType;

 protected:
  ~TContentDispositionHeader() override = default;
};

// X-Priority.
class TPriorityHeader : public THeaderValue {
 public:
  QUILL_CLASS_NAME(TPriorityHeader)

  explicit TPriorityHeader(int32_t Priority);
  explicit TPriorityHeader(TBlankHeader) : THeaderValue(TBlankHeader{}) {}
  static core::Ref<TPriorityHeader> CreateParsed(std::string_view Raw, TMimePart* Owner) {
    return ParsedAs<TPriorityHeader>(Raw, Owner);
  }

  // The leading decimal integer after blanks ("1 (Highest)" gives 1); a
  // text starting with '$' is read whole as hexadecimal; 0 otherwise.
  void SetValue(std::string_view Text) override;
  void Rebuild() override;
  void SetPriority(int32_t Value);

  int32_t Priority = 0;

 protected:
  ~TPriorityHeader() override = default;
};

// Date.
class TDateHeader : public THeaderValue {
 public:
  QUILL_CLASS_NAME(TDateHeader)

  // DateUTC := LocalTime - ZoneMinutes / 1440.
  TDateHeader(int32_t ZoneMinutes, core::TDateTime LocalTime);
  explicit TDateHeader(TBlankHeader) : THeaderValue(TBlankHeader{}) {}
  static core::Ref<TDateHeader> CreateUTC(core::TDateTime Time);
  static core::Ref<TDateHeader> CreateParsed(std::string_view Raw, TMimePart* Owner) {
    return ParsedAs<TDateHeader>(Raw, Owner);
  }

  void SetValue(std::string_view Text) override;
  void Rebuild() override;
  core::TDateTime LocalTime() const { return DateUTC + ZoneMinutes / 1440.0; }
  void SetLocalTime(core::TDateTime Time) { DateUTC = Time - ZoneMinutes / 1440.0; }
  void SetUTC(core::TDateTime Time);

  core::TDateTime DateUTC = 0;
  int32_t ZoneMinutes = 0;

 protected:
  ~TDateHeader() override = default;
};

}  // namespace mail
