// Composition and writing of message trees (TMailStructure).
#include <vector>

#include "mail/MailMimeStream.h"
#include "mail/MailParts.h"
#include "mail/MimeMessageFiles.h"
#include "mail/MimeText.h"
#include "streams/StreamClasses.h"
#include "streams/StreamReaders.h"
#include "streams/iconvunit.h"

namespace mail {

// The new part is made with one reference, which the tree takes over through AddChild. The
// returned pointer is therefore borrowed and must not be released by the caller.
TMailStructure* TMailStructure::AddPart(core::Ref<TContentTypeHeader> ContentType) {
  auto* child = core::New<TMailStructure>(this, std::move(ContentType), false);
  AddChild(child);
  return child;
}

// An empty MimeType becomes multipart/mixed. The result has no body of its own; Write produces its
// content from the children added to it.
TMailStructure* TMailStructure::AddMultipart(std::string_view MimeType) {
  return AddPart(
      core::MakeRef<TContentTypeHeader>(MimeType.empty() ? "multipart/mixed" : MimeType));
}

// Two encodings meet here: SourceEncoding says how the bytes in Stream are encoded now,
// TransferEncoding is what the header declares. Nothing is converted yet; Write later encodes the
// body to what the header says at that moment.
TMailStructure* TMailStructure::AddBodyPart(std::string_view MimeType, core::TStream* Stream,
                                            TMIMEEncoding SourceEncoding, std::string_view Charset,
                                            TMIMEEncoding TransferEncoding, bool OwnsStream) {
  TMailStructure* part = AddPart(core::MakeRef<TContentTypeHeader>(MimeType, Charset));
  part->AddHeaderValue("Content-Transfer-Encoding: ",
                       core::MakeRef<TContentTransferEncodingHeader>(TransferEncoding));
  part->SetBodyStream(Stream, SourceEncoding, OwnsStream);
  return part;
}

TMailStructure* TMailStructure::AddTextPart(std::string_view MimeType, std::string_view Text,
                                            TMIMEEncoding SourceEncoding, std::string_view Charset,
                                            TMIMEEncoding TransferEncoding) {
  // The temporary stream is released into the part and OwnsStream is true, so the reader becomes
  // responsible for freeing it.
  return AddBodyPart(MimeType, streams::TStreamTools::StringToStream(Text).release(),
                     SourceEncoding, Charset, TransferEncoding, true);
}

// Works like AddBodyPart, but Stream is taken as raw bytes (me8bit) and the file name goes into
// both Content-Type and Content-Disposition.
TMailStructure* TMailStructure::AddAttachment(std::string_view MimeType, core::TStream* Stream,
                                              std::string_view FileName, bool OwnsStream,
                                              std::string_view DispositionType,
                                              std::string_view ContentID,
                                              TMIMEEncoding TransferEncoding) {
  TMailStructure* part = AddPart(core::MakeRef<TContentTypeHeader>(MimeType, "", "", FileName));
  part->AddHeaderValue("Content-Transfer-Encoding: ",
                       core::MakeRef<TContentTransferEncodingHeader>(TransferEncoding));
  part->AddHeaderValue("Content-Disposition: ",
                       core::MakeRef<TContentDispositionHeader>(DispositionType, FileName));
  // ContentID is expected without angle brackets, because they are added here. An empty one writes
  // no header at all.
  if (!ContentID.empty())
    part->AddHeaderValue("Content-ID: ",
                         core::MakeRef<THeaderValue>("<" + std::string(ContentID) + ">", nullptr));
  part->SetBodyStream(Stream, me8bit, OwnsStream);
  return part;
}

void TMailStructure::SetBodyStream(core::TStream* Stream, TMIMEEncoding SourceEncoding,
                                   bool OwnsStream) {
  // The old body is let go before the new reader exists, so anything still needed from it must
  // have been read already, as InsertText does with GetBodyText.
  MimeStream = nullptr;
  auto* reader = new streams::TStreamReader(Stream, OwnsStream);
  MimeStream = core::MakeRef<TMimeStream>(reader, SourceEncoding, true);
}

namespace {

// A null stream counts as empty text, so InsertText can treat absent and empty additions alike.
std::string WholeStream(core::TStream* Stream) {
  return Stream ? streams::TStreamTools::StreamToString(Stream, 0, 0) : std::string();
}

// The cast matters: where char is signed, a byte such as 0xE9 is negative and would never compare
// as 128 or more.
bool HasHigh(std::string_view S) {
  for (const char c : S)
    if (static_cast<unsigned char>(c) >= 128) return true;
  return false;
}

// Text that is blank throughout gives an empty string, since b stops at e and the second loop then
// has nothing to do.
std::string TrimmedBlanks(std::string_view S) {
  size_t b = 0, e = S.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (b < e && blank(S[b])) ++b;
  while (e > b && blank(S[e - 1])) --e;
  return std::string(S.substr(b, e - b));
}

}  // namespace

// Rebuilds the whole body in memory: the additions are brought to the part's charset, joined to
// the body, and the result replaces the old stream. The additions are expected in UTF-8. They are
// only read here, so freeing them stays with the caller.
void TMailStructure::InsertText(core::TStream* Prefix, core::TStream* Suffix, core::TStream* Insert,
                                bool WrapHTML) {
  if (!Prefix && !Suffix && !Insert) return;
  std::string body = MimeStream ? MimeStream->GetBodyText() : std::string();
  std::string p = WholeStream(Prefix), s = WholeStream(Suffix), i = WholeStream(Insert);
  // Tested while the additions are still UTF-8. After the conversion below, the same characters
  // may have other bytes.
  const bool eight_bit = HasHigh(p) || HasHigh(s) || HasHigh(i);
  TContentTypeHeader* ct = GetContentType();
  if (ct == nullptr) {
    // Without a Content-Type, plain ASCII additions need no header, as MIME's default already
    // covers them. One is added only when there are high bytes that need a charset.
    if (eight_bit)
      AddHeaderValue("Content-Type: ", core::MakeRef<TContentTypeHeader>("text/plain", "utf-8"));
  } else if (ct->Charset != "utf-8") {
    const std::string declared = detail::AsciiLowerCase(ct->Charset);
    // ASCII bytes mean the same in UTF-8, so a part declared us-ascii, or declaring nothing, can
    // be relabelled without converting its body. Any other charset is kept, and the additions are
    // converted to it instead.
    if (eight_bit && (declared.empty() || declared == "us-ascii")) {
      ct->SetCharset("utf-8");
    } else {
      ct->DetectCharset(body, false);
      std::string target = ct->GetCharset();
      if (target.empty()) target = "utf-8";
      // The iconv suffix drops characters the target charset cannot express rather than failing
      // the whole conversion.
      target += "//IGNORE";
      p = streams::ConvertCharset("utf-8", target, p);
      s = streams::ConvertCharset("utf-8", target, s);
      i = streams::ConvertCharset("utf-8", target, i);
    }
  }
  // Both calls compare against the same body, and the first may already have wrapped it. The
  // suffix is therefore checked against the body as the prefix left it. The insert is not wrapped,
  // as it goes inside the body text.
  if (WrapHTML) {
    WrapHtml(body, p);
    WrapHtml(body, s);
  }
  // The insert goes between the new reply and the quoted text when SplitTopReply can tell them
  // apart, otherwise after the body.
  if (!i.empty()) {
    std::string top, quoted;
    if (SplitTopReply(body, top, quoted))
      body = top + "\r\n" + i + "\r\n" + quoted;
    else
      body = body + "\r\n" + i + "\r\n";
  }
  // The outer trim removes line breaks left by empty pieces. With no prefix, body "hi" and suffix
  // "bye", the joined text starts with a blank line and ends up as "hi", CRLF, "bye", CRLF.
  body = TrimmedBlanks(p + "\r\n" + TrimmedBlanks(body) + "\r\n" + s) + "\r\n";
  // High bytes cannot travel under a 7bit label, so a missing or 7bit encoding becomes meQuoted.
  // Any other declared encoding is left alone.
  if (HasHigh(body)) {
    TContentTransferEncodingHeader* te = GetContentTransferEncoding();
    if (te == nullptr)
      AddHeaderValue("Content-Transfer-Encoding: ",
                     core::MakeRef<TContentTransferEncodingHeader>(meQuoted));
    else if (te->Encoding == me7bit)
      te->SetEncoding(meQuoted);
  }
  // The text is now unencoded, hence me8bit as source, whatever transfer encoding the header
  // names.
  SetBodyStream(streams::TStreamTools::StringToStream(body).release(), me8bit, true);
}

// Callers must go on with the returned message: it is either Message itself, edited in place, or a
// new wrapper that has Message as a child.
core::Ref<TMailStructure> TMailStructure::AddTexts(
    TMailStructure* Message, core::TStream* PlainPrefix, core::TStream* HtmlPrefix,
    core::TStream* PlainSuffix, core::TStream* HtmlSuffix, core::TStream* PlainInsert,
    core::TStream* HtmlInsert, bool FreeStreams) {
  // A root with its own Content-Disposition is not edited but wrapped. The streams then become
  // bodies of new parts, so FreeStreams is handed on as their ownership and nothing is deleted
  // here.
  if (Message->FindHeaderValue("Content-Disposition: "))
    return WrapMessage(Message, PlainPrefix, HtmlPrefix, PlainSuffix, HtmlSuffix, PlainInsert,
                       HtmlInsert, FreeStreams);
  // Only the plain search accepts untyped parts, since MIME treats a part without Content-Type as
  // text/plain.
  TMimeFindAttributes plain_criteria;
  plain_criteria.MatchUntyped = true;
  plain_criteria.ContentType = "text/plain";
  plain_criteria.StopContentType = "message/rfc822";
  TMimeFindAttributes html_criteria;
  html_criteria.ContentType = "text/html";
  html_criteria.StopContentType = "message/rfc822";
  TMailStructure* plain = Message->FindPart(plain_criteria);
  TMailStructure* html = Message->FindPart(html_criteria);
  // Parts on the same level, as in a usual multipart/alternative, are both edited. On different
  // levels they may not be two forms of one text, so the deeper one is normally left out.
  if (plain && html && plain->Level != html->Level) {
    if (plain->Level < html->Level) {
      auto* parent = dynamic_cast<TMailStructure*>(html->Parent);
      TContentTypeHeader* pct = parent ? parent->GetContentType() : nullptr;
      // The deeper HTML part stays only one level below the plain one and directly inside mixed or
      // related. Plain at level 1 and HTML at level 2 in multipart/related are both edited; levels
      // 1 and 3 leave only the plain one.
      const bool neighbours =
          (plain->Level == 1 && html->Level == 2) || (plain->Level == 2 && html->Level == 3);
      const bool kept =
          neighbours && pct &&
          (pct->IsMimeType("multipart/mixed") || pct->IsMimeType("multipart/related"));
      if (!kept) html = nullptr;
    } else {
      plain = nullptr;
    }
  }
  if (plain) plain->InsertText(PlainPrefix, PlainSuffix, PlainInsert, false);
  if (html) html->InsertText(HtmlPrefix, HtmlSuffix, HtmlInsert, true);
  // InsertText has copied the contents, so the streams are no longer needed, even when no part
  // matched. Null entries are harmless to delete, but the same stream must not be passed twice.
  if (FreeStreams)
    for (core::TStream* s :
         {PlainPrefix, HtmlPrefix, PlainSuffix, HtmlSuffix, PlainInsert, HtmlInsert})
      delete s;
  return core::Ref<TMailStructure>(Message);
}

// Brings both texts to the same form before they are joined: if just one has a body tag, the other
// is wrapped in a small HTML document. Two fragments or two full documents stay as they are, as
// does everything when Text is empty.
void TMailStructure::WrapHtml(std::string& Body, std::string& Text) {
  if (Text.empty()) return;
  const bool body_tag = Body.find("<body") != std::string::npos;
  const bool text_tag = Text.find("<body") != std::string::npos;
  if (body_tag == text_tag) return;
  std::string& plain = body_tag ? Text : Body;
  plain = "<html><body>" + plain + "</body></html>";
}

namespace {

// A multipart/alternative child of Parent holding a text/plain part for
// Plain and a text/html part for Html (each only when given).
void AddAlternatives(TMailStructure* Parent, core::TStream* Plain, core::TStream* Html, bool Owns) {
  // Without this check an empty multipart/alternative would be added for each position that has no
  // text.
  if (!Plain && !Html) return;
  TMailStructure* alternative = Parent->AddMultipart("multipart/alternative");
  if (Plain) alternative->AddBodyPart("text/plain", Plain, me8bit, "utf-8", meQuoted, Owns);
  if (Html) alternative->AddBodyPart("text/html", Html, me8bit, "utf-8", meQuoted, Owns);
}

}  // namespace

// Builds a multipart/mixed root with the prefix texts, Message, the insert texts and the suffix
// texts as children, in that order. The message-level headers move up to the new root; Message
// keeps its content headers and becomes an ordinary part.
core::Ref<TMailStructure> TMailStructure::WrapMessage(
    TMailStructure* Message, core::TStream* PlainPrefix, core::TStream* HtmlPrefix,
    core::TStream* PlainSuffix, core::TStream* HtmlSuffix, core::TStream* PlainInsert,
    core::TStream* HtmlInsert, bool OwnsStreams) {
  auto w = core::MakeRef<TMailStructure>();
  AddAlternatives(w.get(), PlainPrefix, HtmlPrefix, OwnsStreams);
  // AddChild takes over a reference, and the caller still holds its own on Message, so a second
  // one is needed.
  Message->Retain();
  w->AddChild(Message);
  AddAlternatives(w.get(), PlainInsert, HtmlInsert, OwnsStreams);
  AddAlternatives(w.get(), PlainSuffix, HtmlSuffix, OwnsStreams);
  // Collected first, because removing items during the index walk would shift the list and skip
  // entries.
  std::vector<THeaderItem*> moved;
  for (int32_t i = 0; i < Message->Headers->Items().Count(); ++i) {
    THeaderItem* item = Message->Headers->Items().GetItem(i);
    // The match is anywhere in the name, so a header such as X-Content-Note also stays with
    // Message.
    if (THeaderTools::NormalizeName(item->Name).find("content-") == std::string::npos)
      moved.push_back(item);
  }
  for (THeaderItem* item : moved) {
    // Added before it is removed, so the item is still held by one of the two messages throughout
    // the move.
    w->AddHeaderItem(item);
    Message->RemoveHeaderItem(item);
  }
  w->AddHeaderValue("Content-Type: ", core::MakeRef<TContentTypeHeader>("multipart/mixed"));
  return w;
}

// Recurses through the tree. BodyOnly drops the headers of this node alone; children are written
// with theirs.
void TMailStructure::Write(streams::TStreamWriter& Writer, bool BodyOnly) {
  // The header text already ends in a line break, so the one WriteLine adds forms the blank line
  // that ends the header block.
  if (!BodyOnly) Writer.WriteLine(Headers->AllText());
  TContentTypeHeader* ct = GetContentType();
  // A multipart whose delimiters were never found has no children: its body
  // is copied like a leaf's (the preamble is part of it).
  const bool multipart = ct && ct->IsMultipart && ChildCount() > 0;
  if (multipart) {
    if (!Preamble.empty()) Writer.WriteString(Preamble);
    const std::string delim = "--" + ct->Boundary;
    for (int32_t i = 0; i < ChildCount(); ++i) {
      Writer.WriteLine(delim);
      if (auto* child = dynamic_cast<TMailStructure*>(GetChild(i))) child->Write(Writer, false);
      // In MIME the line break before a delimiter belongs to the delimiter, not to the part. With
      // boundary b1 the output is --b1, the child, CRLF, and finally --b1--.
      Writer.WriteString("\r\n");
    }
    Writer.WriteLine(delim + "--");
    return;
  }
  if (!MimeStream) {
    if (!Preamble.empty()) Writer.WriteString(Preamble);
    return;
  }
  // Without a Content-Transfer-Encoding header the body goes out as me8bit.
  TMIMEEncoding target = me8bit;
  if (TContentTransferEncodingHeader* te = GetContentTransferEncoding()) target = te->Encoding;
  // Earlier reads may have left the stream elsewhere, so it is positioned at the body before each
  // write.
  MimeStream->SeekBody();
  MimeStream->WriteBody(Writer, target);
}

void TMailStructure::WriteComposed(core::TStream* Stream, bool BodyOnly) {
  streams::TStreamWriter w(Stream, false);
  Write(w, BodyOnly);
}

void TMailStructure::SaveToFile(const std::string& FileName, bool BodyOnly) {
  core::TFileStream f(FileName, core::fmCreate);
  WriteComposed(&f, BodyOnly);
}

std::string TMailStructure::AsString(bool BodyOnly) {
  core::TMemoryStream m;
  WriteComposed(&m, BodyOnly);
  return streams::TStreamTools::MemoryStreamToString(&m);
}

// A part with a body stream gets a view onto it, preceded by the header text and its blank line if
// wanted. Any other node, such as a composed multipart, is first written out to a buffer.
std::unique_ptr<core::TStream> TMailStructure::GetContentStream(bool IncludeHeaders) {
  if (MimeStream) {
    auto* view = new TMimeStreamStream(this, MimeStream.get(), msfRaw | msfSizeKnown);
    if (!IncludeHeaders) return std::unique_ptr<core::TStream>(view);
    auto head = streams::TStreamTools::StringToStream(Headers->AllText() + "\r\n");
    return std::make_unique<streams::TDoubleStream>(head.release(), view, true);
  }
  auto v =
      std::make_unique<streams::TVirtualFileStream>(streams::TStreamTools::VirtualFileThreshold);
  WriteComposed(v.get(), !IncludeHeaders);
  // Writing leaves the position at the end; callers expect to read from the start.
  v->Seek(0, core::soBeginning);
  return v;
}

// Turns a composed tree into a parsed one by writing it out and parsing the result. A message that
// already has a body stream is left alone. Message is replaced, so pointers to parts of the old
// tree must not be used afterwards unless separately held.
void TMailStructure::Reload(core::Ref<TMailStructure>& Message) {
  if (!Message || Message->MimeStream) return;
  auto buffer =
      std::make_unique<streams::TVirtualFileStream>(streams::TStreamTools::VirtualFileThreshold);
  Message->WriteComposed(buffer.get(), false);
  buffer->Seek(0, core::soBeginning);
  auto* reader = new streams::TStreamReader(buffer.release(), true);
  Message = TMailParser::ParseReader(reader, true, false, 0);
}

}  // namespace mail
