// The MIME part tree of a parsed or composed message: parts with their
// headers, children and source positions; the message structure with typed
// header access, part search, body text, the marshal form, and composition
// and writing. Mail and MIME (MailParserUnit).
//
// A tree is used by one thread at a time. Parts are reference-counted: a
// parent holds its children, the tree is released from its root.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/GenericList.h"
#include "core/Streams.h"
#include "core/TypesUnit.h"
#include "mail/MailHeaderLists.h"
#include "mail/MailHeaderValues.h"
#include "streams/StreamTools.h"
#include "system/ExceptionChainUnit.h"

namespace streams {
class TStreamReader;
class TStreamWriter;
}  // namespace streams

namespace mail {

class TASN1Class;
class TMimeStream;
class TMailStructure;
class TMimePartList;

// "Marshal data is invalid": a marshal form that is truncated, corrupt or
// out of the bounds the reader accepts.
inline constexpr std::string_view MarshalInvalid = "Marshal data is invalid";

// Errors of the mail parser and the part tree.
class EMailParserException : public sys::EExceptionChain {
 public:
  static constexpr std::string_view StaticClassName{"EMailParserException"};
  std::string_view ClassName() const override { return StaticClassName; }

  EMailParserException(const std::exception* Cause, std::string_view Message,
                       core::TExceptionFrames Frames = core::TExceptionFrames::Capture())
      : sys::EExceptionChain(Cause, std::string(Message), Frames) {}
};

// A body the parser could not read; carries the message's identity.
class EMailParsingFailed : public EMailParserException {
 public:
  static constexpr std::string_view StaticClassName{"EMailParsingFailed"};
  std::string_view ClassName() const override { return StaticClassName; }

  // Message + " " (when not empty) + "Mail Message-ID: %s, From: %s, To: %s",
  // " Hash ID: " + HashID when known, then ".".
  EMailParsingFailed(const std::exception* Cause, std::string_view Message, TMimePart* Structure,
                     core::TExceptionFrames Frames = core::TExceptionFrames::Capture());

  std::string From, To, MessageID, HashID;

  // The identifying headers of the failed message.
  struct TIdentity;

 private:
  EMailParsingFailed(const std::exception* Cause, std::string_view Message, TIdentity Identity,
                     core::TExceptionFrames Frames);
};

enum TModifyFlag { mfClear, mfPart, mfHeader };

// One node of a message tree.
class TMimePart : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TMimePart)

  explicit TMimePart(TMimePart* Parent);

  // Tree.
  void AddChild(TMimePart* Child);  // takes over the caller's reference
  // Takes Child out; the caller gets the list's reference.
  void RemoveChild(TMimePart* Child);
  std::string ChildPartNumber(int32_t N) const;
  void RenumberChildren();
  void EnsurePartNumber();
  int32_t ChildCount() const;
  TMimePart* GetChild(int32_t Index) const;
  void Modify(TModifyFlag Flag);

  // Headers (each change marks the root modified).
  THeaderValue* AddHeader(std::string_view Name, std::string_view Text);
  THeaderValue* AddHeaderValue(std::string_view Name, core::Ref<THeaderValue> Value);
  THeaderValue* AddHeaderItem(THeaderItem* Item);  // takes a new reference
  THeaderValue* AddParsedHeader(std::string_view Name, std::string_view Raw);
  void RemoveHeader(std::string_view Name);
  void RemoveHeaderItem(THeaderItem* Item);
  THeaderValue* ReplaceHeader(std::string_view Name, core::Ref<THeaderValue> Value);
  THeaderList* FindHeaderList(std::string_view Name) const;
  THeaderValue* FindHeaderValue(std::string_view Name) const;
  std::string GetHeaderText(std::string_view Name) const;
  THeaderList& HeaderItems() const;
  THeaderList* FirstHeaderList();

  // Source and identity.
  // Raises EMailParserException "TMimePart must be loaded from stream"
  // without a MimeStream.
  void RequireStream() const;
  bool HeadersInMemory() const;
  // Body bytes in the source; for a body given in memory, the body stream's
  // bytes from its start to its end.
  int64_t BodySize() const;
  int32_t LineCount() const;
  // -1 without MimeStream; the header text plus body when the headers exist
  // only in memory; else the part's extent in the source.
  int64_t TotalSize();
  bool HasHashID() const { return !HashID.empty(); }
  // The stored hash ID; for a structure without one, the SHA-1 of its
  // composed form.
  std::string GetHashID();
  // Count bytes (0: all) of the part's source from Offset, never past the
  // part's end; BodyOnly starts at the body.
  void CopySource(core::TStream* Stream, int64_t Offset, int64_t Count, bool BodyOnly);
  // The part as its source has it; a part without a known end (its body
  // given in memory) is written composed.
  void WriteTo(core::TStream* Stream, bool BodyOnly);

  // Marshal form.
  std::string ToMarshal(bool WithHash);
  std::string Marshal() { return ToMarshal(true); }
  void FromMarshal(TASN1Class& Reader, streams::TStreamReader* SourceReader, bool Rebase,
                   bool OwnsReader, bool WithHash);

  TMimePart* Root;    // not owned
  TMimePart* Parent;  // not owned
  int32_t Level = 0;
  std::string PartNumber;
  int32_t ModifyFlags = 0;
  core::Ref<TMimeHeaders> Headers;
  core::Ref<TMimePartList> Children;
  core::Ref<TMimeStream> MimeStream;
  std::string HashID;

 protected:
  ~TMimePart() override;
  // The nesting depth of marshal children being read.
  void FromMarshalAt(TASN1Class& Reader, streams::TStreamReader* SourceReader, bool Rebase,
                     bool OwnsReader, bool WithHash, int32_t Depth);
};

class TMimePartList : public core::TAutoCleanGenericList<TMimePart> {
 public:
  QUILL_CLASS_NAME(TMimePartList)

 protected:
  ~TMimePartList() override = default;
};

// Criteria of a part search. Regular expressions are matched caseless in
// UTF-8 mode; one that does not compile matches nothing.
class TMimeFindAttributes : public core::TObject {
 public:
  QUILL_CLASS_NAME(TMimeFindAttributes)

  bool MatchUntyped = false;  // a part without Content-Type matches at once
  std::string ContentType;
  std::string StopContentType;
  bool SkipNamed = false;
  std::string NameMask;
  std::string ContentID;
  std::string PartNumber;
};

// The root of a message and every part the library creates.
class TMailStructure : public TMimePart {
 public:
  QUILL_CLASS_NAME(TMailStructure)

  // With WithDefaults, "MIME-Version: 1.0" and a Date; ContentType (when
  // given) becomes the Content-Type header.
  explicit TMailStructure(core::Ref<TContentTypeHeader> ContentType = nullptr,
                          bool WithDefaults = false);
  TMailStructure(TMimePart* Parent, core::Ref<TContentTypeHeader> ContentType, bool WithDefaults);

  // Typed header getters: the first header of the name; with
  // CreateWhenMissing a new one is added when there is none.
  TRecipientHeader* GetFrom(bool CreateWhenMissing = false);
  TRecipientHeader* GetTo(bool CreateWhenMissing = false);
  TRecipientHeader* GetCc(bool CreateWhenMissing = false);
  TRecipientHeader* GetBcc(bool CreateWhenMissing = false);
  TRecipientHeader* GetReplyTo(bool CreateWhenMissing = false);
  TRecipientHeader* GetSms(bool CreateWhenMissing = false);
  THeaderValue* GetSubject(bool CreateWhenMissing = false);
  THeaderValue* GetMessageId(bool CreateWhenMissing = false);
  THeaderValue* GetInReplyTo(bool CreateWhenMissing = false);
  TPriorityHeader* GetXPriority(bool CreateWhenMissing = false);
  TDateHeader* GetDate(bool CreateWhenMissing = false);
  TContentTypeHeader* GetContentType(bool CreateWhenMissing = false);
  TContentTransferEncodingHeader* GetContentTransferEncoding(bool CreateWhenMissing = false);
  TContentDispositionHeader* GetContentDisposition(bool CreateWhenMissing = false);

  bool IsSignedPart();
  bool IsHTMLPart();
  bool IsTNEFPart();
  // The recipients of every To, Cc and Bcc header, in that order.
  core::Ref<TRecipientList> AllRecipients();

  // Search, depth first, parent before children; List is made when null.
  bool FindParts(const TMimeFindAttributes& Criteria, core::Ref<TMimePartList>& List,
                 int32_t MaxCount, bool TopLevel);
  TMailStructure* FindPart(const TMimeFindAttributes& Criteria);
  TMailStructure* FindTextPart(std::string_view Pattern, bool PreferHTML);
  bool HasAttachments();

  // The decoded body converted to UTF-8 (an HTML part as plain text with
  // HtmlToText).
  std::string GetPartText(bool HtmlToText);
  std::string GetBody(bool HtmlToText, bool& IsHTML);
  std::string GetBodyExcerpt(int32_t MaxLength);
  // One line per part: indent, number, TYPE/SUBTYPE and "name".
  std::string DumpTree();

  // A tree over the marshal form Data whose bodies are read from LateStream
  // (made on first use). Raises "Marshal data is blank" for empty Data and
  // "Marshal data is invalid" for a malformed form.
  static core::Ref<TMailStructure> LoadFromMarshal(std::string_view Data, core::TStream* LateStream,
                                                   bool Rebase, bool OwnsLateStream);
  // The same over FileName, opened at the first body read.
  static core::Ref<TMailStructure> LoadFromMarshalFile(std::string_view Data,
                                                       const std::string& FileName, bool Rebase);

  // Composition.
  TMailStructure* AddPart(core::Ref<TContentTypeHeader> ContentType);
  TMailStructure* AddMultipart(std::string_view MimeType);
  TMailStructure* AddBodyPart(std::string_view MimeType, core::TStream* Stream,
                              TMIMEEncoding SourceEncoding, std::string_view Charset,
                              TMIMEEncoding TransferEncoding, bool OwnsStream);
  TMailStructure* AddTextPart(std::string_view MimeType, std::string_view Text,
                              TMIMEEncoding SourceEncoding, std::string_view Charset,
                              TMIMEEncoding TransferEncoding);
  TMailStructure* AddAttachment(std::string_view MimeType, core::TStream* Stream,
                                std::string_view FileName, bool OwnsStream,
                                std::string_view DispositionType, std::string_view ContentID,
                                TMIMEEncoding TransferEncoding);
  void SetBodyStream(core::TStream* Stream, TMIMEEncoding SourceEncoding, bool OwnsStream);

  // Text insertion into this part's body: the prefix, the old body, the
  // suffix, and the insert after the new text of a reply (SplitTopReply) or
  // at the end. The texts are UTF-8 and converted to the part's charset; an
  // 8-bit text in a part without charset (or us-ascii) makes it utf-8, and
  // a 7bit part quoted-printable. Null streams add nothing.
  void InsertText(core::TStream* Prefix, core::TStream* Suffix, core::TStream* Insert,
                  bool WrapHTML);
  // The texts inserted into the plain and the HTML body of Message, or, for
  // a message that is an attachment as a whole, Message wrapped
  // (WrapMessage); the message to use afterwards. With FreeStreams the
  // streams are released.
  static core::Ref<TMailStructure> AddTexts(TMailStructure* Message, core::TStream* PlainPrefix,
                                            core::TStream* HtmlPrefix, core::TStream* PlainSuffix,
                                            core::TStream* HtmlSuffix, core::TStream* PlainInsert,
                                            core::TStream* HtmlInsert, bool FreeStreams);
  // Text insertion. When exactly one of Body and Text holds "<body", the
  // other is wrapped in "<html><body>" ... "</body></html>"; nothing for an
  // empty Text.
  static void WrapHtml(std::string& Body, std::string& Text);
  // A new multipart/mixed message holding alternatives of the prefixes,
  // Message (with only its Content headers; the others move to the new
  // message), alternatives of the inserts and of the suffixes. The streams
  // (any may be null) are owned by the new parts when OwnsStreams.
  static core::Ref<TMailStructure> WrapMessage(TMailStructure* Message, core::TStream* PlainPrefix,
                                               core::TStream* HtmlPrefix,
                                               core::TStream* PlainSuffix,
                                               core::TStream* HtmlSuffix,
                                               core::TStream* PlainInsert,
                                               core::TStream* HtmlInsert, bool OwnsStreams);

  // Writing. A parsed multipart's epilogue is not kept and not written.
  void Write(streams::TStreamWriter& Writer, bool BodyOnly);
  void WriteComposed(core::TStream* Stream, bool BodyOnly);
  void SaveToFile(const std::string& FileName, bool BodyOnly);
  std::string AsString(bool BodyOnly);
  // A new stream at position 0 holding the part's body, preceded by its
  // header block when IncludeHeaders.
  std::unique_ptr<core::TStream> GetContentStream(bool IncludeHeaders);
  // A composed message (no MimeStream) written and parsed again.
  static void Reload(core::Ref<TMailStructure>& Message);

  // Text between the header block and the first delimiter of a multipart
  // (at most about 2048 bytes kept).
  std::string Preamble;

 protected:
  ~TMailStructure() override = default;

 private:
  template <class T>
  T* TypedHeader(std::string_view Name, bool Create, core::Ref<T> (*Make)(TMailStructure*));
  bool FindIn(TMimePart* Part, const TMimeFindAttributes& Criteria, TMimePartList* List,
              int32_t MaxCount, bool& Stopped, void* Regexes);
};

// A stream opened on first use; Structure is the tree loaded over it.
class TMailParserLateStream : public streams::TLateStream {
 public:
  QUILL_CLASS_NAME(TMailParserLateStream)

  TMailStructure* Structure = nullptr;  // not owned
};

// Opens FileName read-only, without a share lock, at the first use.
class TMailParserFileLateStream : public TMailParserLateStream {
 public:
  QUILL_CLASS_NAME(TMailParserFileLateStream)

  explicit TMailParserFileLateStream(std::string FileName) : FileName(std::move(FileName)) {}

  std::string FileName;

 protected:
  std::unique_ptr<core::TStream> CreateStream() override;
};

}  // namespace mail
