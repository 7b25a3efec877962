// The TNEF decoder over whole TNEF streams: message headers, attachments
// and bodies as parts of the MIME tree, their readers and marshal form,
// structural errors, and data that is skipped so decoding goes on.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mail/ASN1Class.h"
#include "mail/MailParserUnit.h"
#include "mail/TNEFParserUnit.h"
#include "streams/StreamTools.h"
#include "system/DateUtils.h"
#include "tests/mail/TnefMessages.h"
#include "tests/mail/TnefWriter.h"
#include "tests/support/Exceptions.h"
#include "tests/support/LogCapture.h"
#include "tests/support/StdoutCapture.h"
#include "versit/VersitRtf.h"

namespace {

using namespace std::string_literals;
using mail::TMailStructure;
using mail::TTNEFParser;
using quilltest::MessageOf;
using tneftest::Child;
using tneftest::Date;
using tneftest::LE16;
using tneftest::LE32;
using tneftest::MapiBlock;
using tneftest::TnefWriter;

std::string Version() {
  return LE32(0x00010000);
}

// Eight bytes: the primary code page, then a zero for the second value.
std::string CodePages(uint32_t Primary) {
  return LE32(Primary) + LE32(0);
}

// Decodes Tnef into a fresh structure; the message of what it raised.
struct Decoded {
  // The source is a member because the readers of the decoded parts can go back to it after the
  // parse, so it has to live as long as the target.
  explicit Decoded(const std::string& Tnef, bool Debug = false)
      : source(tneftest::NewMemory(Tnef)), target(core::MakeRef<TMailStructure>()) {
    // Turns an exception into text, "no exception" if there was none. A test has to look at error
    // itself, since a failed decode leaves a target with whatever was decoded up to then.
    error = MessageOf([&] { parser.Parse(source.get(), target.get(), Debug); });
  }
  std::unique_ptr<core::TMemoryStream> source;
  core::Ref<TMailStructure> target;
  // Kept after the parse for tests that read its Charset, OemPrimary or Body.
  TTNEFParser parser;
  std::string error;
};

// MessageOf writes the class name, a colon and the message, so a comparison with this text checks
// the exception type as well.
const std::string RanOut =
    "ETnefRanOutOfBytes: Hit end of file prematurely - TNEF is corrupt or truncated";

std::string Body(TMailStructure* Part) {
  return Part->MimeStream->GetBodyText();
}

// Offset counts from the start of the part's own content. A Count of 0 means up to the end, so
// Copy(hello, 1, 0) of "Hello" gives "ello".
std::string Copy(TMailStructure* Part, int64_t Offset, int64_t Count) {
  core::TMemoryStream out;
  Part->CopySource(&out, Offset, Count, true);
  return streams::TStreamTools::MemoryStreamToString(&out);
}

TEST(TnefDecoder, SampleMessageAttributesBecomeHeaders) {
  // Each attribute is given as level, identifier, type and data, with level 1 for the message and
  // 2 for an attachment. The strings carry their final zero byte, which must not turn up in the
  // headers.
  const std::string tnef = TnefWriter()
                               .Attribute(1, 0x9006, 8, Version())
                               .Attribute(1, 0x9007, 6, CodePages(1252))
                               .Attribute(1, 0x8008, 1, "IPM.Microsoft Mail.Note\0"s)
                               .Attribute(1, 0x800D, 4, LE16(2))
                               .Attribute(1, 0x8004, 1, "Simple subject\0"s)
                               .Attribute(1, 0x8005, 3, Date(2004, 2, 17, 11, 25, 35, 2))
                               .Attribute(1, 0x8020, 3, Date(2004, 2, 17, 12, 26, 9, 2))
                               .Attribute(1, 0x8009, 1, "757BB19CDE936A4087D90BB784C58E3B\0"s)
                               .Data();
  Decoded d(tnef);
  ASSERT_EQ(d.error, "no exception");
  TMailStructure* t = d.target.get();
  EXPECT_EQ(t->GetContentType()->MimeType, "multipart/mixed");
  EXPECT_EQ(t->GetSubject()->GetText(), "Simple subject");
  EXPECT_EQ(t->GetMessageId()->GetText(), "757BB19CDE936A4087D90BB784C58E3B");
  // The stored 2 is a different scale from the header's, where it becomes 3.
  EXPECT_EQ(t->GetXPriority()->Priority, 3);
  // Of the two dates in the stream, 0x8005 becomes the Date header; 0x8020, about an hour later,
  // must not replace it.
  EXPECT_DOUBLE_EQ(t->GetDate()->DateUTC,
                   sys::EncodeDate(2004, 2, 17) + sys::EncodeTime(11, 25, 35, 0));
  EXPECT_EQ(d.parser.Charset, "Windows-1252");
  EXPECT_EQ(d.parser.OemPrimary, 1252u);
  // Headers alone create no parts, so the target is multipart/mixed with no children.
  EXPECT_EQ(t->ChildCount(), 0);
}

// The TNEF of the main road: bodies of three kinds and two attachments, one
// named by its MAPI properties.
std::string RichTnef() {
  const std::string rtf = "{\\rtf1\\ansi\\fromhtml1 \\pard Bold text\\par}";
  MapiBlock message;
  // Property 0x0037 also holds a subject, but the attribute 0x8004 supplies the header, so this
  // text must not appear.
  message.String8(0x0037, "ignored subject")
      .String8(0x1000, "Hello")
      .Unicode(0x1013, "<p>Hi</p>")
      .Binary(0x1009, tneftest::CompressedRtfValue(rtf));
  // More than 65,535 bytes, so a length or position cut to 16 bits would show in the comparison.
  std::string big(70000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 13 + 1);
  std::string small(1000, 'a');
  for (size_t i = 0; i < small.size(); ++i) small[i] = char('a' + i % 26);
  TnefWriter w;
  w.Attribute(1, 0x9006, 8, Version())
      .Attribute(1, 0x9007, 6, CodePages(1252))
      .Attribute(1, 0x8004, 1, "Caf\xE9\0"s)
      .Attribute(1, 0x9003, 6, message.Data());
  tneftest::AddAttachment(w, "small.txt", small);
  tneftest::AddAttachment(w, "short", big);
  // Attachment properties belong to the attachment begun last, so these apply to "short" and
  // replace its name and type. Moved up one line they would change small.txt instead.
  w.Attribute(
      2, 0x9005, 6,
      MapiBlock().String8(0x3707, "a long name.bin").String8(0x370E, "Application/X-Test").Data());
  return w.Data();
}

TEST(TnefDecoder, PartsOfAMessageReadThroughTheMailParser) {
  const std::string tnef = RichTnef();
  auto m = tneftest::ParseMessage(tneftest::MessageWithTnef(tnef));
  TMailStructure* t = tneftest::TnefTarget(m.get());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetContentType()->MimeType, "multipart/mixed");
  EXPECT_EQ(t->GetSubject()->GetText(), "Caf\xC3\xA9");
  // Three bodies first, then the two attachments, in the order of the stream. The indexes used
  // below depend on it.
  ASSERT_EQ(t->ChildCount(), 5);

  TMailStructure* hello = Child(t, 0);
  EXPECT_EQ(hello->GetContentType()->MimeType, "text/plain");
  EXPECT_EQ(hello->GetContentType()->Charset, "utf-8");
  // Body text is converted to UTF-8 whatever its form in the stream, which is why the part is
  // declared as utf-8 with 8bit encoding and Size counts converted bytes.
  EXPECT_EQ(hello->GetContentTransferEncoding()->Encoding, mail::me8bit);
  EXPECT_EQ(hello->MimeStream->Size, 5);
  EXPECT_EQ(hello->MimeStream->LineCount, 1);
  EXPECT_EQ(Body(hello), "Hello");
  EXPECT_EQ(Body(hello), "Hello");  // again, after the seek to its start
  // Offset and count apply to the converted text, which is not a plain byte range of the stream.
  EXPECT_EQ(Copy(hello, 2, 2), "ll");
  EXPECT_EQ(Copy(hello, 1, 0), "ello");

  TMailStructure* html = Child(t, 1);
  EXPECT_EQ(html->GetContentType()->MimeType, "text/html");
  EXPECT_EQ(Body(html), "<p>Hi</p>");
  TMailStructure* rtf = Child(t, 2);
  EXPECT_EQ(rtf->GetContentType()->MimeType, "text/html");
  // The part holds the text made from the decompressed RTF, not the RTF itself, and its Size is
  // that of the text.
  EXPECT_EQ(Body(rtf), versit::RTFToText("{\\rtf1\\ansi\\fromhtml1 \\pard Bold text\\par}"));
  EXPECT_EQ(rtf->MimeStream->Size, int64_t(Body(rtf).size()));

  // RichTnef builds the same bytes each time, so this copy serves to look up the positions the
  // decoder reports.
  const std::string plain = RichTnef();
  TMailStructure* small = Child(t, 3);
  EXPECT_EQ(small->GetContentType()->MimeType, "application/octet-stream");
  EXPECT_EQ(small->GetContentType()->Name, "small.txt");
  EXPECT_EQ(small->GetContentDisposition()->FileName, "small.txt");
  EXPECT_EQ(small->GetContentDisposition()->DispositionType, "attachment");
  const std::string small_bytes = Body(small);
  ASSERT_EQ(small_bytes.size(), 1000u);
  // For an attachment the positions are offsets into the TNEF stream itself, so its bytes can be
  // compared directly with the range they name.
  const int64_t p = small->MimeStream->StartPos;
  EXPECT_EQ(plain.substr(size_t(p), 1000), small_bytes);
  EXPECT_EQ(small->MimeStream->BodyStart, p);
  // EndPos is the last byte and not the one after it: 1000 bytes from p end at p + 999.
  EXPECT_EQ(small->MimeStream->EndPos, p + 999);
  EXPECT_EQ(small->MimeStream->Size, 1000);
  EXPECT_EQ(Copy(small, 10, 20), small_bytes.substr(10, 20));

  TMailStructure* big = Child(t, 4);
  EXPECT_EQ(big->GetContentType()->MimeType, "application/x-test");
  EXPECT_EQ(big->GetContentType()->Name, "a long name.bin");
  EXPECT_EQ(big->GetContentDisposition()->FileName, "a long name.bin");
  EXPECT_EQ(Body(big), plain.substr(size_t(big->MimeStream->StartPos), 70000));
  // Parts read in any order, the first ones again after the last.
  EXPECT_EQ(Body(small), small_bytes);
  EXPECT_EQ(Body(hello), "Hello");
  EXPECT_EQ(t->MimeStream->StartPos, 0);
  // Because EndPos is inclusive, an empty range is written as 0 to -1.
  EXPECT_EQ(t->MimeStream->EndPos, -1);
  EXPECT_EQ(t->MimeStream->Size, 0);
}

// The type follows the \fromhtml mark in the decompressed RTF. Without it the part is text/plain,
// and so is content that is not RTF at all, which is kept and not refused.
TEST(TnefDecoder, CompressedRtfBodyType) {
  const struct {
    std::string Rtf;
    std::string Type;
  } cases[] = {
      {"{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag <p>}Made from HTML\\par}", "text/html"},
      {"{\\rtf1\\ansi Plain rich text\\par}", "text/plain"},
      {"not rtf at all", "text/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Rtf);
    const std::string value = tneftest::CompressedRtfValue(c.Rtf);
    Decoded d(
        TnefWriter().Attribute(1, 0x9003, 6, MapiBlock().Binary(0x1009, value).Data()).Data());
    ASSERT_EQ(d.error, "no exception");
    ASSERT_EQ(d.target->ChildCount(), 1);
    EXPECT_EQ(Child(d.target.get(), 0)->GetContentType()->MimeType, c.Type);
    // The parser keeps the type and text of the body for callers that do not go through the tree.
    EXPECT_EQ(d.parser.BodyContentType, c.Type);
    EXPECT_EQ(d.parser.Body, versit::RTFToText(c.Rtf));
  }
}

TEST(TnefDecoder, MarshalFormRebuildsTheParts) {
  const std::string message = tneftest::MessageWithTnef(RichTnef());
  auto m = tneftest::ParseMessage(message);
  const std::string data = m->Marshal();
  // The readers are rebuilt over a new stream with the same message, so the content they return
  // has to come from there and not from the first tree.
  auto back = TMailStructure::LoadFromMarshal(data, tneftest::NewMemory(message), false, true);
  EXPECT_EQ(back->DumpTree(), m->DumpTree());
  TMailStructure* a = tneftest::TnefTarget(m.get());
  TMailStructure* b = tneftest::TnefTarget(back.get());
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->ChildCount(), a->ChildCount());
  // Read backwards, so every rebuilt reader finds its value anew.
  for (int32_t i = a->ChildCount() - 1; i >= 0; --i) {
    SCOPED_TRACE(i);
    // Compares content and not only structure: equal dumps alone would not show a reader that
    // looks in the wrong place.
    EXPECT_EQ(Body(Child(b, i)), Body(Child(a, i)));
    EXPECT_EQ(Child(b, i)->GetHeaderText("Content-Type: "),
              Child(a, i)->GetHeaderText("Content-Type: "));
  }
  EXPECT_EQ(Copy(Child(b, 0), 1, 3), "ell");
  // Marshalling the rebuilt tree gives the same bytes, so nothing is lost or added by a further
  // round.
  EXPECT_EQ(back->ToMarshal(true), data);
}

TEST(TnefDecoder, RebuiltBodyReaderUsesTheCodePageBeforeItsValue) {
  // 0xE9 is e-acute in windows-1252, Greek theta in code page 437.
  const auto tnef_with = [](bool CodePageFirst) {
    TnefWriter w;
    // The code page applies only to values that come after it. With the attribute in second place
    // the byte is read as code page 437.
    if (CodePageFirst) w.Attribute(1, 0x9007, 6, CodePages(1252));
    w.Attribute(1, 0x9003, 6, MapiBlock().String8(0x1000, "caf\xE9").Data());
    if (!CodePageFirst) w.Attribute(1, 0x9007, 6, CodePages(1252));
    return w.Data();
  };
  for (bool first : {true, false}) {
    SCOPED_TRACE(first);
    const std::string message = tneftest::MessageWithTnef(tnef_with(first));
    auto m = tneftest::ParseMessage(message);
    const std::string expected = first ? "caf\xC3\xA9" : "caf\xCE\x98";
    EXPECT_EQ(Body(Child(tneftest::TnefTarget(m.get()), 0)), expected);
    // The rebuilt reader has to use the code page in force at its value. Taking the one that
    // stands later in the stream would turn the theta into an e-acute, unlike the first decode.
    auto back =
        TMailStructure::LoadFromMarshal(m->Marshal(), tneftest::NewMemory(message), false, true);
    TMailStructure* body = Child(tneftest::TnefTarget(back.get()), 0);
    EXPECT_EQ(Body(body), expected);
    // Size counts UTF-8 bytes: either character takes two, so the four-character text has size 5.
    EXPECT_EQ(body->MimeStream->Size, int64_t(expected.size()));
  }
}

TEST(TnefDecoder, MarshalReaderTypes) {
  core::TMemoryStream source;
  mail::TTNEFStreamReader reader(nullptr, &source, false);
  std::string kind, extra;
  // The type is in the low bits, 31 for Unicode, and bit 0x8000 marks the calendar form; together
  // they are 0x801F.
  reader.AttrType = 0x8000 | 31;  // a calendar part whose body is Unicode
  reader.GetMarshalInfo(kind, nullptr, extra);
  EXPECT_EQ(kind, "T");
  // An ASN.1 INTEGER: tag 2, length 2, then 0x801F with the high byte first.
  EXPECT_EQ(extra, "\x02\x02\x80\x1F"s);

  // Forms whose reader type no decoder writes are refused: unknown types,
  // the calendar bit on raw bytes, INTEGERs of another length.
  MapiBlock block;
  block.Binary(0x1000, "binary body\0"s);
  const std::string message =
      tneftest::MessageWithTnef(TnefWriter().Attribute(1, 0x9003, 6, block.Data()).Data());
  const std::string data = tneftest::ParseMessage(message)->Marshal();
  // The octet string "T" followed by INTEGER 0x0102, which is 258, the type of binary values.
  const std::string type258 = "\x04\x01T\x02\x02\x01\x02"s;
  // Without a match the replacement below would start at npos and throw, which would look like a
  // refusal of the data.
  ASSERT_NE(data.find(type258), std::string::npos);
  // Each replacement is as long as the original, seven bytes, so the enclosing ASN.1 lengths stay
  // right and only the reader type is wrong. The third keeps the value bytes and changes the tag
  // from 2 to 4.
  for (const std::string& replacement :
       {"\x04\x01T\x02\x02\x80\x06"s, "\x04\x01T\x02\x02\x01\x03"s, "\x04\x01T\x04\x02\x01\x02"s}) {
    std::string bad = data;
    bad.replace(bad.find(type258), type258.size(), replacement);
    EXPECT_EQ(MessageOf([&] {
                TMailStructure::LoadFromMarshal(bad, tneftest::NewMemory(message), false, true);
              }),
              "EMailParserException: Marshal data is invalid");
  }
  // The unchanged data still loads, so the refusals above come from the replaced bytes alone.
  auto back = TMailStructure::LoadFromMarshal(data, tneftest::NewMemory(message), false, true);
  EXPECT_EQ(Body(Child(tneftest::TnefTarget(back.get()), 0)), "binary body");
}

TEST(TnefDecoder, StructuralErrors) {
  const std::string good = TnefWriter().Attribute(1, 0x8004, 1, "Subject\0"s).Data();
  std::string bad_sum = good;
  // The stream ends with the attribute's checksum, so this changes the sum and leaves the data as
  // it was.
  bad_sum.back() = char(bad_sum.back() + 1);
  TnefWriter with_data;
  tneftest::AddAttachment(with_data, "f", "attachment bytes");
  std::string bad_data_sum = with_data.Data();
  // Two checksum bytes follow the data, which puts its last byte at size - 3.
  bad_data_sum[bad_data_sum.size() - 3] ^= 1;  // the last data byte
  std::string long_length = good;
  // Signature (4 bytes), key (2), level (1) and identifier with type (4) come first, so index 11
  // is the low byte of the length, which grows from 8 to 127.
  long_length[11] = '\x7F';  // the attribute's length, far beyond the data
  const auto mapi = [](const std::string& Block) {
    return TnefWriter().Attribute(1, 0x9003, 6, Block).Data();
  };
  // A property numbered 0x8000 or above is a named one and starts with a 16-byte GUID; its content
  // does not matter here.
  const std::string guid(16, '\x11');
  // What follows a byte that starts no attribute decides: 0x07 with more data behind it is an
  // error, the same byte alone at the end is ignored. The counts of 1000 and 100000 have to fail
  // by running out of data, not be taken at their word. The unknown MAPI type is reported in
  // decimal: 0x0099 is 153 and 0x0E99 is 3737.
  const struct {
    const char* Name;
    std::string Tnef;
    std::string Error;
  } cases[] = {
      {"signature", "\x78\x9F\x3E\x23\x01\x00"s,
       "ETnefInvalidTNEFSignature: Invalid TNEF signature"},
      {"checksum", bad_sum,
       "ETnefChecksumFailure: Checksum failure - TNEF is corrupt or truncated"},
      {"attachment data checksum", bad_data_sum,
       "ETnefChecksumFailure: Checksum failure - TNEF is corrupt or truncated"},
      {"length beyond the data", long_length, RanOut},
      {"unknown level with data after it", good + "\x07\x01\x02"s,
       "ETnefUnknownBlockType: Hit unknown block type in TNEF - corrupt TNEF?"},
      {"CR without LF", good + "\x0D\x0D"s,
       "ETnefUnknownBlockType: Hit unknown block type in TNEF - corrupt TNEF?"},
      {"CR LF at the end", good + "\x0D\x0A"s, "no exception"},
      {"stray byte at the end", good + "\x07"s, "no exception"},
      {"wrong subject type", TnefWriter().Attribute(1, 0x8004, 2, "x\0"s).Data(),
       "ETnefUnexpectedType: Expected String for TnefSubject"},
      {"wrong attachment data type",
       TnefWriter().Attribute(2, 0x9002, 2, "").Attribute(2, 0x800F, 1, "x").Data(),
       "ETnefAttributeUnexpectedType: TNEF AttachmentData not a Byte"},
      {"binary count 2", mapi(MapiBlock().Raw(0x0102, 0x0047, LE32(2) + LE32(0) + LE32(0)).Data()),
       "ETnefNotSupported: Binary/Object not supported with a count > 1"},
      {"unknown MAPI type", mapi(MapiBlock().Raw(0x0099, 0x0E99, LE32(0)).Data()),
       "ETnefUnknownMapiType: Encountered unknown MAPI type: 153, attribute: 3737"},
      {"wrong body type", mapi(MapiBlock().Fixed4(3, 0x1000, 7).Data()),
       "ETnefUnexpectedType: Expected Unicode or String8 for BODY"},
      {"named kind 2", mapi(MapiBlock().Raw(3, 0x8001, guid + LE32(2) + LE32(0)).Data()),
       "ETnefCorruptData: Corrupt TNEF data"},
      {"entry count beyond the attribute", mapi(LE32(1000) + LE32(0)), RanOut},
      {"value count beyond the attribute",
       mapi(MapiBlock().Raw(0x101E, 0x8001, guid + LE32(0) + LE32(5) + LE32(100000)).Data()),
       RanOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Decoded d(c.Tnef);
    EXPECT_EQ(d.error, c.Error);
    // The type is set before anything is checked, so even a stream refused at its signature leaves
    // a target of a definite type.
    EXPECT_EQ(d.target->GetContentType()->MimeType, "multipart/mixed");
  }
}

// A skipped value must be passed over at its exact length, or the next property would be read from
// the middle of it. The body and the attachment stand after all the skipped data, so they come out
// right only if every length before them was.
TEST(TnefDecoder, DataSkippedSoDecodingGoesOn) {
  const std::string guid(16, '\x22');
  std::string categories = LE32(2);  // multi-valued Unicode: two values
  for (const char* v : {"ab", "cde"}) {
    std::string units;
    for (const char* c = v; *c; ++c) units += LE16(uint8_t(*c));
    // The final zero unit is counted in the value's length.
    units += LE16(0);
    // Values are padded to a multiple of four: "ab" takes 6 bytes and gets 2 more, "cde" takes 8
    // and gets none. The outer remainder is what turns a padding of 4 into 0.
    categories += LE32(uint32_t(units.size())) + units + std::string((4 - units.size() % 4) % 4, 0);
  }
  MapiBlock props;
  props
      .Raw(0x101F, 0x8005, guid + LE32(0) + LE32(0x8539) + categories)  // categories
      .Raw(0x101F, 0x0E99, categories)                                  // unnamed, no table
      .Raw(0x1003, 0x0E98, LE32(3) + LE32(1) + LE32(2) + LE32(3))
      .Raw(0x0048, 0x0E97, std::string(16, 'c'))  // CLSID
      .Raw(0x0003, 0x8002, guid + LE32(1) + LE32(5) + "name\0"s + "\0\0\0"s + LE32(9))
      .Raw(0x0040, 0x0039, std::string(8, '\0'))  // CLIENT_SUBMIT_TIME 0: absent
      .String8(0x1000, "still here");
  // Also longer than 16 bits can count, this time for a header string.
  std::string subject(70000, 's');
  TnefWriter w;
  w.Attribute(2, 0x800F, 6, "data before any attachment")
      .Attribute(2, 0x8010, 1, "title before\0"s)
      .Attribute(2, 0x9005, 6, MapiBlock().String8(0x3707, "x").Data())
      .Attribute(1, 0x800D, 4, LE16(4))
      .Attribute(1, 0x8004, 1, subject + "\0"s)
      .Attribute(1, 0x9003, 6, props.Data());
  tneftest::AddAttachment(w, "after.txt", "after");
  quilltest::LogCapture log;
  Decoded d(w.Data());
  ASSERT_EQ(d.error, "no exception");
  TMailStructure* t = d.target.get();
  // The unknown value 4 falls back to 3 and is logged.
  EXPECT_EQ(t->GetXPriority()->Priority, 3);
  EXPECT_EQ(t->GetSubject()->GetText(), subject);
  // A submit time of zero means no date, so there is no Date header rather than one from the start
  // of the time scale.
  EXPECT_EQ(t->GetDate(), nullptr);
  // The body and after.txt. The title, data and properties that came before any attachment must
  // not create a part.
  ASSERT_EQ(t->ChildCount(), 2);
  // The length of "still here", the property after all the skipped ones.
  EXPECT_EQ(Child(t, 0)->MimeStream->Size, 10);
  EXPECT_EQ(Child(t, 1)->GetContentType()->Name, "after.txt");
  const auto texts = log.Texts();
  // Looks for a part of the text, since the messages may carry more around it.
  const auto logged = [&](const std::string& Part) {
    for (const auto& s : texts)
      if (s.find(Part) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(logged("AttachData before any attachment skipped."));
  EXPECT_TRUE(logged("AttachTitle before any attachment skipped."));
  EXPECT_TRUE(logged("Unknown priority 4"));
}

// A tag is accepted whole, in lower case, or replaced whole by application/octet-stream; it is
// never shortened to a valid beginning. The type goes into a header, where a CR LF would start
// another line and a ';' would add parameters.
TEST(TnefDecoder, AttachmentMimeTag) {
  const struct {
    std::string Tag;
    std::string Type;
  } cases[] = {
      {"image/PNG", "image/png"},
      {"application/vnd.example+xml", "application/vnd.example+xml"},
      {"text/plain\r\nX-Injected: yes", "application/octet-stream"},
      {"text/plain; charset=x", "application/octet-stream"},
      {"textplain", "application/octet-stream"},
      {"/plain", "application/octet-stream"},
      {"a/b/c", "application/octet-stream"},
      {"text/" + std::string(130, 'x'), "application/octet-stream"},
      {"text/pl\xE4in", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Tag);
    TnefWriter w;
    tneftest::AddAttachment(w, "f", "bytes");
    w.Attribute(2, 0x9005, 6, MapiBlock().String8(0x370E, c.Tag).Data());
    Decoded d(w.Data());
    ASSERT_EQ(d.error, "no exception");
    EXPECT_EQ(Child(d.target.get(), 0)->GetContentType()->MimeType, c.Type);
  }
}

TEST(TnefDecoder, AttachmentWithoutDataIsEmpty) {
  TnefWriter w;
  // 0x9002 begins an attachment and 0x8010 names it, but no 0x800F data follows. The next 0x9002
  // has to close it as an empty part, without giving it the data of next.txt.
  w.Attribute(2, 0x9002, 2, "").Attribute(2, 0x8010, 1, "empty.txt\0"s);
  tneftest::AddAttachment(w, "next.txt", "next");
  auto m = tneftest::ParseMessage(tneftest::MessageWithTnef(w.Data()));
  TMailStructure* t = tneftest::TnefTarget(m.get());
  ASSERT_EQ(t->ChildCount(), 2);
  TMailStructure* empty = Child(t, 0);
  EXPECT_EQ(empty->MimeStream->StartPos, 0);
  // The end before the start marks the range as empty, so the reader returns nothing instead of
  // the byte at position 0.
  EXPECT_EQ(empty->MimeStream->EndPos, -1);
  EXPECT_EQ(empty->MimeStream->Size, 0);
  EXPECT_EQ(Body(empty), "");
  EXPECT_EQ(Body(Child(t, 1)), "next");
}

TEST(TnefDecoder, FailedBodyTextIsRaisedAgain) {
  const std::string message = tneftest::MessageWithTnef(
      TnefWriter().Attribute(1, 0x9003, 6, MapiBlock().String8(0x1000, "text").Data()).Data());
  auto m = tneftest::ParseMessage(message);
  TMailStructure* body = Child(tneftest::TnefTarget(m.get()), 0);
  // A value position that holds no value: the text cannot be made.
  body->MimeStream->BodyStart = body->MimeStream->StartPos = 1;
  body->MimeStream->EndPos = 4;
  // The second read must fail like the first. A reader that remembered the attempt but not the
  // failure would return an empty text, which looks like a valid body.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(MessageOf([&] { Body(body); }), RanOut) << i;
}

TEST(TnefDecoder, MailParserHandling) {
  const std::string tnef = RichTnef();
  // Flag 1 keeps the part a leaf.
  auto leaf = tneftest::ParseMessage(tneftest::MessageWithTnef(tnef), 1);
  EXPECT_EQ(leaf->GetChild(1)->ChildCount(), 0);

  // A failure is logged; what was decoded before it stays.
  std::string broken = TnefWriter().Attribute(1, 0x8004, 1, "Kept\0"s).Data() + "\x01\x04\x80"s;
  // Has to exist before the parse, since the failure is reported only through the log. The broken
  // stream ends in the middle of an attribute's identifier.
  quilltest::LogCapture log;
  auto m = tneftest::ParseMessage(tneftest::MessageWithTnef(broken));
  TMailStructure* t = tneftest::TnefTarget(m.get());
  // The failed part stays in the tree with its decoded headers, so one bad TNEF does not cost the
  // rest of the message.
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetSubject()->GetText(), "Kept");
  bool logged = false;
  for (const auto& s : log.Texts()) logged = logged || s.find("ETnefRanOutOfBytes") != s.npos;
  EXPECT_TRUE(logged);
  // The parser's own positions are untouched by the decoding.
  EXPECT_EQ(Child(m.get(), 0)->GetPartText(false), "plain part");

  // A body property of a type no text is made of ends the decoding; the
  // tree, its half-made part included, still survives its marshal form.
  const std::string message = tneftest::MessageWithTnef(
      TnefWriter().Attribute(1, 0x9003, 6, MapiBlock().Fixed4(3, 0x1000, 7).Data()).Data());
  auto bad = tneftest::ParseMessage(message);
  // The part was added before its type was refused, so it stays as a child without text.
  ASSERT_EQ(tneftest::TnefTarget(bad.get())->ChildCount(), 1);
  auto back =
      TMailStructure::LoadFromMarshal(bad->Marshal(), tneftest::NewMemory(message), false, true);
  EXPECT_EQ(back->DumpTree(), bad->DumpTree());
  // The reader of the half-made part gives an empty body and does not raise the decoding error
  // again.
  EXPECT_EQ(Body(Child(tneftest::TnefTarget(back.get()), 0)), "");
}

TEST(TnefDecoder, TraceGoesToTheLoggerOnlyWithDebug) {
  const std::string tnef = RichTnef();
  for (bool debug : {false, true}) {
    quilltest::LogCapture log;
    // The decoder is created and destroyed inside the capture, so output from its destructor would
    // be caught as well. Standard output has to stay empty in both modes.
    std::string out = quilltest::CaptureStdout([&] { Decoded d(tnef, debug); });
    EXPECT_EQ(out, "");
    const auto texts = log.Texts();
    // Without Debug a good stream logs nothing at all, so any entry in the first round is a
    // failure.
    EXPECT_EQ(texts.empty(), !debug);
    if (debug) {
      // The last trace line shows that tracing went on to the end of the stream.
      EXPECT_EQ(texts.back(), " Finished processing TNEF.");
    }
  }
}

// Counts the bytes read from it.
class CountingStream : public core::TMemoryStream {
 public:
  int32_t Read(void* Buffer, int32_t Count) override {
    const int32_t n = core::TMemoryStream::Read(Buffer, Count);
    // Adds the bytes delivered and not those asked for, so large requests near the end do not
    // raise the total, and a negative result does not lower it.
    if (n > 0) read += n;
    return n;
  }
  int64_t read = 0;
};

TEST(TnefDecoder, AttachmentsReadInOrderMoveForwardOnly) {
  // Short lines, so the message's reader keeps its small buffer.
  const auto bytes = [](int I) {
    // Each attachment is filled with its own letter, so a read that lands in its neighbour is
    // noticed.
    std::string s;
    while (s.size() < 20000) s += std::string(59, char('A' + I % 26)) + "\n";
    return s;
  };
  TnefWriter w;
  for (int i = 0; i < 40; ++i) tneftest::AddAttachment(w, "f" + std::to_string(i), bytes(i));
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary);
    const std::string message = tneftest::MessageWithTnef(w.Data(), binary);
    // Kept as a plain pointer so the counter can be read after the parts have been, while m is
    // still alive.
    auto* source = new CountingStream;
    source->Write(message.data(), int32_t(message.size()));
    // Writing leaves the position at the end; the parser has to start at the front.
    source->Seek(0, core::soBeginning);
    auto m = mail::TMailParser::ParseStream(source, true, false, 0);
    TMailStructure* t = tneftest::TnefTarget(m.get());
    ASSERT_EQ(t->ChildCount(), 40);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(Body(Child(t, i)), bytes(i));
    // The parse, the decoder's checking passes and the reads: a few passes
    // over the message, not one per attachment.
    EXPECT_LT(source->read, 6 * int64_t(message.size())) << message.size();
  }
}

}  // namespace
