/*
 * Feeds small messages held in memory to the mail parser and checks the resulting tree, headers,
 * bodies and sizes, and then does the same for the marshalled form, the composer and the search
 * functions. Many cases go through Parse and compare DumpTree, which shows a part number and an
 * upper-case type per line, before reading single parts through Child. Composer cases write a tree
 * with AsString and parse the result again, so writer and reader have to agree. Marshalled forms
 * are loaded together with a source stream, from which the bodies are read later.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Base64.h"
#include "mail/ASN1Class.h"
#include "mail/MailParserUnit.h"
#include "streams/StreamTools.h"
#include "tests/support/Exceptions.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

using core::Ref;
using namespace mail;

// The text is passed on as it is, so bare LF line ends reach the parser unless the caller wraps
// the text in Crlf. The stream pointer is released and not freed here.
Ref<TMailStructure> Parse(const std::string& Text, int32_t Flags = 0) {
  return TMailParser::ParseStream(streams::TStreamTools::StringToStream(Text).release(), true,
                                  false, Flags);
}

// Puts a CR in front of every LF without looking at what precedes it. Use it on texts with plain
// LF only: "a\r\n" would become "a\r\r\n".
std::string Crlf(std::string Text) {
  std::string out;
  for (const char c : Text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The index starts at 0 while part numbers start at 1, so Child(m, 0) is the part numbered "1".
// The result is null if the part is of another class.
TMailStructure* Child(TMimePart* P, int32_t I) {
  return dynamic_cast<TMailStructure*>(P->GetChild(I));
}

// RFC 2046 section 5.1.1.
const std::string Rfc2046 = Crlf(
    "From: Nathaniel Borenstein <nsb@bellcore.com>\n"
    "To: Ned Freed <ned@innosoft.com>\n"
    "Date: Sun, 21 Mar 1993 23:56:48 -0800 (PST)\n"
    "Subject: Sample message\n"
    "MIME-Version: 1.0\n"
    "Content-type: multipart/mixed; boundary=\"simple boundary\"\n"
    "\n"
    "This is the preamble.  It is to be ignored, though it\n"
    "is a handy place for composition agents to include an\n"
    "explanatory note to non-MIME conformant readers.\n"
    "\n"
    "--simple boundary\n"
    "\n"
    "This is implicitly typed plain US-ASCII text.\n"
    "It does NOT end with a linebreak.\n"
    "--simple boundary\n"
    "Content-type: text/plain; charset=us-ascii\n"
    "\n"
    "This is explicitly typed plain US-ASCII text.\n"
    "It DOES end with a linebreak.\n"
    "\n"
    "--simple boundary--\n"
    "\n"
    "This is the epilogue.  It is also to be ignored.\n");

TEST(MailParser, Rfc2046Example) {
  auto m = Parse(Rfc2046);
  ASSERT_EQ(m->ChildCount(), 2);
  EXPECT_EQ(m->GetHeaderText("Subject"), "Sample message");
  EXPECT_EQ(m->Preamble.substr(0, 21), "This is the preamble.");
  // The line break before a delimiter belongs to the delimiter, so this body ends without one. The
  // second part has an empty line before its delimiter and so keeps one break.
  EXPECT_EQ(Child(m.get(), 0)->GetPartText(false),
            "This is implicitly typed plain US-ASCII text.\r\nIt does NOT end with a linebreak.");
  EXPECT_EQ(Child(m.get(), 1)->GetPartText(false),
            "This is explicitly typed plain US-ASCII text.\r\nIt DOES end with a linebreak.\r\n");
  EXPECT_EQ(Child(m.get(), 0)->PartNumber, "1");
  EXPECT_EQ(Child(m.get(), 1)->PartNumber, "2");
  EXPECT_EQ(m->HashID.size(), 40u);
  // A multipart with children is shown without a number of its own. A part that declares no
  // Content-Type shows its number and nothing after it, although it is read as text.
  EXPECT_EQ(m->DumpTree(), "  MULTIPART/MIXED\n   1 \n   2 TEXT/PLAIN\n");
  // Parsing and reading texts must not mark the message as changed.
  EXPECT_EQ(m->ModifyFlags, 0);
}

// RFC 2049 appendix A, shortened to its structure.
TEST(MailParser, Rfc2049NestedStructure) {
  // Covers two kinds of nesting in one message: a multipart within a multipart, and a whole
  // message as the body of a message/rfc822 part, which becomes that part's only child, 5.1.
  const std::string text = Crlf(
      "MIME-Version: 1.0\n"
      "From: Nathaniel Borenstein <nsb@nsb.fv.com>\n"
      "Subject: A multipart example\n"
      "Content-Type: multipart/mixed;\n"
      "     boundary=unique-boundary-1\n"
      "\n"
      "  This is the preamble area of a multipart message.\n"
      "--unique-boundary-1\n"
      "\n"
      "   ... Some text appears here ...\n"
      "--unique-boundary-1\n"
      "Content-type: text/plain; charset=US-ASCII\n"
      "\n"
      "This could have been part of the previous part.\n"
      "--unique-boundary-1\n"
      "Content-Type: multipart/parallel; boundary=unique-boundary-2\n"
      "\n"
      "--unique-boundary-2\n"
      "Content-Type: audio/basic\n"
      "Content-Transfer-Encoding: base64\n"
      "\n"
      "AAEC\n"
      "AwQF\n"
      "--unique-boundary-2\n"
      "Content-Type: image/jpeg\n"
      "Content-Transfer-Encoding: base64\n"
      "\n"
      "/9j/\n"
      "--unique-boundary-2--\n"
      "\n"
      "--unique-boundary-1\n"
      "Content-type: text/enriched\n"
      "\n"
      "This is <bold><italic>enriched.</italic></bold>\n"
      "--unique-boundary-1\n"
      "Content-Type: message/rfc822\n"
      "\n"
      "From: (mailbox in US-ASCII)\n"
      "Subject: Inner\n"
      "Content-Type: Text/plain; charset=ISO-8859-1\n"
      "Content-Transfer-Encoding: Quoted-printable\n"
      "\n"
      "  ... Additional text in ISO-8859-1 goes here ... caf=E9\n"
      "\n"
      "--unique-boundary-1--\n");
  auto m = Parse(text);
  EXPECT_EQ(m->DumpTree(),
            "  MULTIPART/MIXED\n"
            "   1 \n"
            "   2 TEXT/PLAIN\n"
            "   3 MULTIPART/PARALLEL\n"
            "     3.1 AUDIO/BASIC\n"
            "     3.2 IMAGE/JPEG\n"
            "   4 TEXT/ENRICHED\n"
            "   5 MESSAGE/RFC822\n"
            "     5.1 TEXT/PLAIN\n");
  TMailStructure* audio = Child(Child(m.get(), 2), 0);
  // AAEC and AwQF decode to three bytes each, 0 to 5. The explicit length is needed because the
  // first byte is NUL, which would otherwise end the string at once. Size counts decoded bytes,
  // not the Base64 characters.
  EXPECT_EQ(audio->MimeStream->GetBodyText(), std::string("\x00\x01\x02\x03\x04\x05", 6));
  EXPECT_EQ(audio->MimeStream->Size, 6);
  TMailStructure* inner = Child(Child(m.get(), 4), 0);
  EXPECT_EQ(inner->GetHeaderText("Subject"), "Inner");
  // The text is converted to UTF-8: =E9 is first decoded to the byte E9, which is ISO-8859-1 for
  // the letter written as C3 A9 in UTF-8.
  EXPECT_EQ(inner->GetPartText(false),
            "  ... Additional text in ISO-8859-1 goes here ... caf\xC3\xA9");
  // Reading one part after another keeps every body intact.
  EXPECT_EQ(Child(m.get(), 3)->GetPartText(false),
            "This is <bold><italic>enriched.</italic></bold>");
  EXPECT_EQ(inner->GetPartText(false),
            "  ... Additional text in ISO-8859-1 goes here ... caf\xC3\xA9");

  TMimeFindAttributes stop;
  // Parts 2 and 5.1 both declare text/plain, but only one hit is allowed: the search must not go
  // into the message/rfc822 part.
  stop.ContentType = "text/plain";
  stop.StopContentType = "message/rfc822";
  Ref<TMimePartList> found;
  m->FindParts(stop, found, 0, true);
  EXPECT_EQ(found->Count(), 1);
  // Unlike the search above, FindTextPart also accepts a part without a Content-Type, so it
  // returns part 1.
  EXPECT_EQ(m->FindTextPart("text/(plain|html)", false), Child(m.get(), 0));
}

TEST(MailParser, MalformedMultiparts) {
  // The texts are not sent through Crlf, so bare LF is tested as well. A root that ends up with no
  // children is shown as " 1 MULTIPART/MIXED", which is how the tree tells a leaf from a split
  // multipart. A delimiter may be followed by blanks but by nothing else, so "--bb" is body text
  // when the boundary is b. A body that runs to the end of the input loses its last line break.
  const struct {
    const char* What;
    std::string Text;
    std::string Tree;
    std::string LastBody;  // of the last leaf
  } cases[] = {
      {"no close delimiter",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nA\n--b\n\nB\nmore\n",
       "  MULTIPART/MIXED\n   1 \n   2 \n", "B\nmore"},
      {"no boundary parameter", "Content-Type: multipart/mixed\n\n--b\n\nA\n",
       " 1 MULTIPART/MIXED\n", ""},
      {"delimiters with trailing blanks",
       "Content-Type: multipart/mixed; boundary=b\n\n--b \n\nA\n--b\t\n\nB\n--b-- \n",
       "  MULTIPART/MIXED\n   1 \n   2 \n", "B"},
      {"boundary text inside a body",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nsee --b here\n--bb\n--b--\n",
       "  MULTIPART/MIXED\n   1 \n", "see --b here\n--bb"},
      {"first delimiter closes", "Content-Type: multipart/mixed; boundary=b\n\n--b--\nafter\n",
       " 1 MULTIPART/MIXED\n", ""},
      {"LF only and mixed line ends",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\r\n\r\nA\n--b\n\nB\r\n--b--\n",
       "  MULTIPART/MIXED\n   1 \n   2 \n", "B"},
  };
  for (const auto& c : cases) {
    auto m = Parse(c.Text);
    EXPECT_EQ(m->DumpTree(), c.Tree) << c.What;
    // LastBody is looked at only when parts were found; for a root that stayed a leaf the empty
    // string in the table is not compared.
    if (m->ChildCount() > 0) {
      EXPECT_EQ(Child(m.get(), m->ChildCount() - 1)->GetPartText(false), c.LastBody) << c.What;
    }
  }
  // A nested multipart that closes at once does not end its parent.
  auto m =
      Parse(Crlf("Content-Type: multipart/mixed; boundary=o\n\n--o\n"
                 "Content-Type: multipart/alternative; boundary=i\n\n--i--\n--o\n\nlast\n--o--\n"));
  // After "--i--" the parser must go on looking for the outer boundary. The line "--o" then opens
  // part 2, and the inner multipart remains a leaf.
  EXPECT_EQ(m->DumpTree(), "  MULTIPART/MIXED\n   1 MULTIPART/ALTERNATIVE\n   2 \n");
}

TEST(MailParser, HeaderEdgeCases) {
  auto m = Parse("Subject:Hello\nX-Two:  two\nno colon here\nFolded: a\n\tb\n\nbody");
  THeaderList& items = m->HeaderItems();
  ASSERT_EQ(items.Count(), 4);
  // The stored name includes the colon and at most one space after it; further blanks go to the
  // value. "X-Two:  two" is split into "X-Two: " and " two", so name and value put together give
  // the line again.
  EXPECT_EQ(items.GetItem(0)->Name, "Subject:");
  EXPECT_EQ(items.GetItem(0)->Value->GetValue(), "Hello");
  EXPECT_EQ(items.GetItem(1)->Name, "X-Two: ");
  EXPECT_EQ(items.GetItem(1)->Value->GetValue(), " two");
  // A line without a colon is not dropped: it keeps its place in the list under an empty name,
  // which is why the count is 4.
  EXPECT_EQ(items.GetItem(2)->Name, "");
  // The fold is kept in the value with its tab, and its LF has become CR LF.
  EXPECT_EQ(items.GetItem(3)->Value->GetValue(), "a\r\n\tb");
  EXPECT_EQ(m->PartNumber, "1");

  // The input ends right after the empty line: an empty body.
  auto empty = Parse("Subject: x\r\n\r\n");
  // EndPos is the position of the last byte of the body, not the one after it, so an empty body is
  // expressed by an EndPos one below BodyStart.
  EXPECT_EQ(empty->MimeStream->EndPos, empty->MimeStream->BodyStart - 1);
  EXPECT_EQ(empty->MimeStream->LineCount, 0);
  EXPECT_EQ(empty->GetPartText(false), "");

  // A header block without an empty line: everything is header.
  auto headers_only = Parse("A: 1\nB: 2");
  EXPECT_EQ(headers_only->HeaderItems().Count(), 2);

  // A header line over 64 KiB is joined from the reader's pieces.
  const std::string long_value(70000, 'v');
  auto long_line = Parse("X-Long: " + long_value + "\r\nSubject: after\r\n\r\nbody");
  EXPECT_EQ(long_line->FindHeaderValue("X-Long")->GetValue(), long_value);
  // The header after the long line must still be found, which shows that joining the pieces stops
  // at the right line end.
  EXPECT_EQ(long_line->GetHeaderText("Subject"), "after");
  EXPECT_EQ(long_line->GetPartText(false), "body");
}

TEST(MailParser, HeaderBlockIsCapped) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "X-H: " + std::to_string(i) + "\n";
  auto m = Parse(text + "\nbody");
  // Header lines beyond the cap are not lost. They are treated as the start of the body, so the
  // last one, number 19999, turns up in the part's text.
  EXPECT_EQ(m->HeaderItems().Count(), MaxHeaderLines);
  EXPECT_NE(m->GetPartText(false).find("X-H: 19999"), std::string::npos);
}

TEST(MailParser, BodySizesAndLines) {
  auto qp = Parse("Content-Transfer-Encoding: quoted-printable\n\na\nb");
  // The source body "a\nb" has 3 bytes, but the decoded form has CR LF between the lines and so 4.
  // The same body sent as 8bit is expected further down with a Size of 2, which is a and b without
  // the break.
  EXPECT_EQ(qp->MimeStream->Size, 4);
  EXPECT_EQ(qp->GetPartText(false), "a\r\nb");
  // A body whose last line is empty keeps the line break before it.
  auto qp_empty_last = Parse(
      "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Transfer-Encoding: "
      "quoted-printable\n\n"
      "a=3D\r\n\r\n--b--\n");
  EXPECT_EQ(Child(qp_empty_last.get(), 0)->GetPartText(false), "a=\r\n");
  auto eight = Parse("Content-Transfer-Encoding: 8bit\n\na\nb");
  EXPECT_EQ(eight->MimeStream->Size, 2);
  EXPECT_EQ(eight->MimeStream->LineCount, 2);  // no delimiter ended it

  // Base64 lines of 6 and 2 characters decode as one group of 8.
  std::string remainder;
  // DecodeLine decodes whole groups of four characters and leaves the rest in remainder for the
  // next call. QUJD gives ABC and RE is carried over; with VG it forms REVG, which gives DEF. The
  // same variable must therefore be passed for all lines of one body.
  EXPECT_EQ(TMimeStream::DecodeLine("QUJDRE", meBase64, remainder, true), "ABC");
  EXPECT_EQ(remainder, "RE");
  EXPECT_EQ(TMimeStream::DecodeLine("VG", meBase64, remainder, true), "DEF");

  // Truncated Base64 keeps the bytes of its incomplete last group.
  auto truncated = Parse("Content-Transfer-Encoding: base64\n\nQUJDREVG\nR0g");
  // QUJDREVG gives six bytes and the three characters R0g give two more, so Size is 8.
  EXPECT_EQ(truncated->GetPartText(false), "ABCDEFGH");
  EXPECT_EQ(truncated->MimeStream->Size, 8);
  auto truncated_part = Parse(
      "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Transfer-Encoding: "
      "base64\n\nR0g\n--b--\n");
  // The incomplete group must also be decoded when a delimiter ends the body, not just at the end
  // of the input.
  EXPECT_EQ(Child(truncated_part.get(), 0)->GetPartText(false), "GH");

  // A quoted-printable body whose last decoded byte is a CR keeps it.
  auto cr = Parse("Content-Type: application/octet-stream\n\nx\r");
  // The header asks for quoted-printable while the new body is handed over as 8bit, so AsString
  // has to encode it. A final CR written bare could be taken for part of a line break when read
  // back.
  TMailStructure* part = cr.get();
  auto te = core::MakeRef<TContentTransferEncodingHeader>(meQuoted);
  part->AddHeaderValue("Content-Transfer-Encoding: ", te);
  part->SetBodyStream(streams::TStreamTools::StringToStream("a\r").release(), me8bit, true);
  auto reread = Parse(part->AsString(false));
  EXPECT_EQ(reread->GetPartText(false), "a\r");
}

TEST(MailParser, DepthAndPartLimits) {
  // Each level has its own boundary, b0 to b199, and none is closed, so the levels can only nest.
  std::string text;
  for (int i = 0; i < 200; ++i)
    text += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" +
            std::to_string(i) + "\n";
  text += "\ninnermost\n";
  auto deep = Parse(text);
  TMimePart* p = deep.get();
  int depth = 0;
  while (p->ChildCount() > 0) {
    p = p->GetChild(0);
    ++depth;
  }
  // Going down through the first children must end exactly at the limit. The levels below it stay
  // unparsed in the body of the last part.
  EXPECT_EQ(depth, MaxPartDepth);

  std::string many = "Content-Type: multipart/mixed; boundary=b\n\n";
  // Each of these delimiter lines opens another empty part, a cheap way to ask for far more parts
  // than the parser may create.
  for (int i = 0; i < 200000; ++i) many += "--b\n";
  many += "--b--\n";
  auto wide = Parse(many);
  EXPECT_EQ(wide->ChildCount(), MaxPartsPerMessage);
}

TEST(MailParser, TnefPartGetsADecodedChild) {
  // Data that is no TNEF still gives the multipart/mixed target; the
  // decoder's error is logged, not raised. Flag 1 keeps the part a leaf.
  auto m = Parse("Content-Type: application/ms-tnef\n\nxx");
  ASSERT_EQ(m->ChildCount(), 1);
  EXPECT_TRUE(m->IsTNEFPart());
  EXPECT_EQ(Child(m.get(), 0)->GetContentType()->MimeType, "multipart/mixed");
  // Nothing could be decoded from "xx", so the target is there but has no parts.
  EXPECT_EQ(Child(m.get(), 0)->ChildCount(), 0);
  auto leaf = Parse("Content-Type: application/ms-tnef\n\nxx", 1);
  EXPECT_EQ(leaf->ChildCount(), 0);
}

TEST(MailParser, Errors) {
  // MessageOf returns the exception class and its text as one string, so both are fixed by these
  // checks.
  EXPECT_EQ(quilltest::MessageOf([] { TMailParser::ParseStream(nullptr, false, false, 0); }),
            "EMailParserException: TMailParser.ParseStream - stream must be provided.");
  auto composed = core::MakeRef<TMailStructure>();
  // A tree built in memory was not read from a source, and ToMarshal refuses to write such a tree.
  EXPECT_EQ(quilltest::MessageOf([&] { composed->ToMarshal(true); }),
            "EMailParserException: TMimePart must be loaded from stream");
  // The blank data is what gets reported, although the named file does not exist either.
  EXPECT_EQ(
      quilltest::MessageOf([] { TMailStructure::LoadFromMarshalFile("", "/nonexistent", false); }),
      "EMailParserException: Marshal data is blank");
  // The exception adds Message-ID, From and To of the given message to its text. The composed
  // message has none of these headers, so the fields stay blank and no second error arises.
  EMailParsingFailed failed(nullptr, "Parsing mail body failed.", composed.get());
  EXPECT_EQ(std::string(failed.what()),
            "Parsing mail body failed. Mail Message-ID: , From: , To: .");
}

TEST(MailParser, CopySourceStaysInsideThePart) {
  // The source of the first part is "X-A: 1", CR LF, CR LF and "first": 10 bytes of header block
  // and 5 of body. The offsets in the table refer to these 15 bytes.
  auto m = Parse(Crlf(
      "Content-Type: multipart/mixed; boundary=b\n\n--b\nX-A: 1\n\nfirst\n--b\n\nsecond\n--b--\n"));
  TMimePart* first = m->GetChild(0);
  // A Count of 0 means up to the end of the part, and a larger Count than is left is cut there, so
  // the delimiter and the second part never leak in. With BodyOnly the offset counts from the
  // body, so 2 gives "rst". An offset past the end copies nothing.
  const struct {
    int64_t Offset, Count;
    bool BodyOnly;
    std::string Expected;
  } cases[] = {
      {0, 0, false, "X-A: 1\r\n\r\nfirst"},
      {3, 4, false, ": 1\r"},
      {10, 0, false, "first"},
      {10, 100, false, "first"},
      {0, 0, true, "first"},
      {2, 0, true, "rst"},
      {50, 0, false, ""},
  };
  for (const auto& c : cases) {
    core::TMemoryStream out;
    first->CopySource(&out, c.Offset, c.Count, c.BodyOnly);
    EXPECT_EQ(streams::TStreamTools::MemoryStreamToString(&out), c.Expected)
        << c.Offset << " " << c.Count;
  }
}

TEST(MailParser, MarshalRoundTrip) {
  quilltest::TempDir dir;
  const std::string file = dir.file("m.eml");
  quilltest::WriteFileBytes(file, Rfc2046);
  auto m = TMailParser::ParseFile(file, false, 0);
  // The marshalled data carries structure, headers and hash, while the bodies stay in the file.
  // That is why the tree and hash are compared below before the late stream has opened anything.
  const std::string data = m->Marshal();
  auto late = new TMailParserFileLateStream(file);
  auto back = TMailStructure::LoadFromMarshal(data, late, false, true);
  EXPECT_EQ(late->Structure, back.get());
  EXPECT_FALSE(late->HasStream());  // opened only at the first body read
  EXPECT_EQ(back->DumpTree(), m->DumpTree());
  EXPECT_EQ(back->HashID, m->HashID);
  for (int32_t i = 0; i < m->ChildCount(); ++i)
    EXPECT_EQ(Child(back.get(), i)->GetPartText(false), Child(m.get(), i)->GetPartText(false));
  EXPECT_TRUE(late->HasStream());
  // Marshalling the loaded tree must give the same bytes again, so nothing is lost or rewritten by
  // loading.
  EXPECT_EQ(back->ToMarshal(true), data);

  // The stored form of a small message is fixed.
  auto small = Parse("Subject: s\r\n\r\nhi\r\n");
  // A round trip alone would not notice a change of format, because writer and reader would change
  // together. Comparing with a literal does, and so protects data that has already been stored.
  EXPECT_EQ(core::EncodeBase64(small->Marshal()),
            "MFQEKDc3NjM1MWVmMTk2ZGJlZDU4NDRhMTE0MDgwMmI4NTU0OThkN2Q4MWUwFAQAAgEEAgEAAgEOAgEP"
            "AgECAgEBMBAwDgQJU3ViamVjdDogBAFzMAA=");
}

TEST(MailParser, MarshalFormsAreChecked) {
  auto small = Parse("Subject: s\r\n\r\nhi\r\n");
  const std::string data = small->Marshal();
  // Starts at 1 because empty data has an error message of its own. Wherever the data is cut, the
  // loader must raise this one exception and not read past the end.
  for (size_t cut = 1; cut < data.size(); cut += 3) {
    const std::string truncated = data.substr(0, cut);
    const std::string what = quilltest::MessageOf([&] {
      TMailStructure::LoadFromMarshal(
          truncated, streams::TStreamTools::StringToStream("x").release(), false, true);
    });
    EXPECT_EQ(what, "EMailParserException: Marshal data is invalid") << cut;
  }
  // An encoding outside the enumeration.
  std::string bad = data;
  // The pattern is an empty octet string followed by a one-byte integer with the value 4. Its last
  // byte, at enc + 4, is the encoding. Overwriting just that byte leaves all lengths valid, so
  // only the range check can refuse the data.
  const size_t enc = bad.find(std::string("\x04\x00\x02\x01\x04", 5));
  ASSERT_NE(enc, std::string::npos);
  bad[enc + 4] = 9;
  EXPECT_EQ(quilltest::MessageOf([&] {
              TMailStructure::LoadFromMarshal(
                  bad, streams::TStreamTools::StringToStream("x").release(), false, true);
            }),
            "EMailParserException: Marshal data is invalid");
}

TEST(MailComposer, MultipartWithAttachment) {
  auto m =
      core::MakeRef<TMailStructure>(core::MakeRef<TContentTypeHeader>("multipart/mixed"), false);
  m->GetSubject(true)->SetText("Report");
  // The literal is split before the letter e because a hex escape takes in every hex digit that
  // follows: "\x9Fe" would be read as one escape. The first encoding describes the text as given,
  // the second the form to write.
  m->AddTextPart("text/plain",
                 "Gr\xC3\xBC\xC3\x9F"
                 "e\r\nline two",
                 me8bit, "utf-8", meQuoted);
  const std::string blob(3000, '\x7f');
  // The filename contains quotation marks, which the writer has to escape in the header and the
  // parser has to restore. The 3000 bytes need 4000 Base64 characters.
  m->AddAttachment("application/octet-stream",
                   streams::TStreamTools::StringToStream(blob).release(), "data \"x\".bin", true,
                   "attachment", "id1", meBase64);
  const std::string text = m->AsString(false);
  const std::string boundary = m->GetContentType()->Boundary;
  // The first delimiter comes directly after the empty line that ends the headers, so no preamble
  // is written.
  EXPECT_NE(text.find("\r\n\r\n--" + boundary + "\r\nContent-Type: text/plain"), std::string::npos);
  // Each non-ASCII byte becomes =XX, while the existing CR LF stays a real line break. The break
  // after "line two" belongs to the delimiter and is gone again in the text read back below.
  EXPECT_NE(text.find("Gr=C3=BC=C3=9Fe\r\nline two\r\n--" + boundary + "\r\n"), std::string::npos);
  // The closing delimiter is the boundary plus six characters: two hyphens on each side and CR LF.
  // Nothing may follow it.
  EXPECT_EQ(text.substr(text.size() - boundary.size() - 6), "--" + boundary + "--\r\n");

  auto back = Parse(text);
  ASSERT_EQ(back->ChildCount(), 2);
  EXPECT_EQ(Child(back.get(), 0)->GetPartText(false),
            "Gr\xC3\xBC\xC3\x9F"
            "e\r\nline two");
  EXPECT_EQ(Child(back.get(), 1)->MimeStream->GetBodyText(), blob);
  EXPECT_EQ(Child(back.get(), 1)->GetContentDisposition()->FileName, "data \"x\".bin");
  EXPECT_TRUE(back->HasAttachments());
  TMimeFindAttributes byid;
  // The attachment was added as "id1", so this also requires that the search ignores case.
  byid.ContentID = "ID1";
  EXPECT_EQ(back->FindPart(byid), Child(back.get(), 1));

  // Re-encoding a parsed tree keeps the bodies.
  EXPECT_EQ(Parse(back->AsString(false))->DumpTree(), back->DumpTree());
  // With true as argument only the body is returned, still in its transfer encoding and without
  // headers.
  EXPECT_EQ(Child(back.get(), 0)->AsString(true), "Gr=C3=BC=C3=9Fe\r\nline two");

  // Reload replaces the reference it is given, so a second one is used and m keeps the composed
  // tree for comparison. The reloaded tree can be marshalled, which a tree that was only composed
  // refuses.
  core::Ref<TMailStructure> reloaded = m;
  TMailStructure::Reload(reloaded);
  EXPECT_NE(reloaded.get(), m.get());
  EXPECT_EQ(reloaded->DumpTree(), back->DumpTree());
  EXPECT_FALSE(reloaded->Marshal().empty());
}

TEST(MailComposer, SizesAndStreamsOfBodiesInMemory) {
  auto m = core::MakeRef<TMailStructure>();
  TMailStructure* p = m->AddTextPart("text/plain", "0123456789", me8bit, "", me8bit);
  EXPECT_EQ(p->BodySize(), 10);
  // The total is the header text, the 2 bytes of the empty line and the 10 bytes of the body.
  EXPECT_EQ(p->TotalSize(), 10 + int64_t(p->Headers->AllText().size()) + 2);
  core::TMemoryStream out;
  p->CopySource(&out, 0, 0, true);
  EXPECT_EQ(streams::TStreamTools::MemoryStreamToString(&out), "0123456789");

  // Both kinds of content stream start at position 0.
  auto with_source = p->GetContentStream(false);
  EXPECT_EQ(streams::TStreamTools::StreamToString(with_source.get(), 0, -1), "0123456789");
  auto composed = m->GetContentStream(true);
  // With true the stream includes the headers, so for the whole message it must equal what
  // AsString writes.
  EXPECT_EQ(streams::TStreamTools::StreamToString(composed.get(), 0, -1), m->AsString(false));

  // A body given Base64-encoded is read whole, not only its first line.
  TMailStructure* b64 =
      m->AddTextPart("application/octet-stream", "QUJD\r\nREVG\r\n", meBase64, "", me8bit);
  EXPECT_EQ(b64->MimeStream->GetBodyText(), "ABCDEF");
}

TEST(MailComposer, MultipartWithoutDelimitersIsWrittenWhole) {
  const std::string body(5000, 'z');
  // The declared boundary does not occur in the body, so no parts are found and the text is kept
  // as the body of one leaf. The writer must put that body out unchanged, as otherwise saving the
  // message would lose its whole content.
  auto m = Parse("Content-Type: multipart/mixed; boundary=wrong\r\n\r\n--right\r\n\r\n" + body +
                 "\r\n--right--\r\n");
  EXPECT_EQ(m->ChildCount(), 0);
  const std::string written = m->AsString(false);
  EXPECT_NE(written.find(body + "\r\n--right--"), std::string::npos);
}

TEST(MailComposer, WrapHtmlAndWrapMessage) {
  // When exactly one of the two texts is HTML, the other is wrapped to match. If both have a body
  // tag, even an unclosed one, or neither has, both stay as they are.
  const struct {
    std::string Body, Text, BodyAfter, TextAfter;
  } cases[] = {
      {"<html><body>b</body></html>", "p", "<html><body>b</body></html>",
       "<html><body>p</body></html>"},
      {"plain", "<body>x</body>", "<html><body>plain</body></html>", "<body>x</body>"},
      {"<body>b", "<body>p", "<body>b", "<body>p"},
      {"b", "", "b", ""},
  };
  for (const auto& c : cases) {
    std::string body = c.Body, text = c.Text;
    // Both arguments are changed in place, so the loop works on copies of the table entries.
    TMailStructure::WrapHtml(body, text);
    EXPECT_EQ(body, c.BodyAfter);
    EXPECT_EQ(text, c.TextAfter);
  }

  auto m =
      Parse(Crlf("From: a@x.org\nSubject: s\nContent-Type: application/pdf\n"
                 "Content-Disposition: attachment; filename=r.pdf\n\n%PDF\n"));
  auto w =
      TMailStructure::WrapMessage(m.get(), streams::TStreamTools::StringToStream("pre").release(),
                                  nullptr, nullptr, nullptr, nullptr, nullptr, true);
  // The new text comes first, inside a multipart/alternative, and the original message follows as
  // part 2.
  EXPECT_EQ(
      w->DumpTree(),
      "  MULTIPART/MIXED\n   1 MULTIPART/ALTERNATIVE\n     1.1 TEXT/PLAIN\n   2 APPLICATION/PDF\n");
  EXPECT_EQ(w->GetHeaderText("Subject"), "s");
  // The wrapped message keeps only the headers that describe its content. Subject is now found on
  // the wrapper and no longer here, so it is not written twice.
  EXPECT_EQ(m->Headers->AllText(),
            "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=r.pdf\r\n");
  auto back = Parse(w->AsString(false));
  // The written form must parse into the same tree, which shows that the rearranged headers and
  // parts still make a valid message.
  EXPECT_EQ(back->DumpTree(), w->DumpTree());
  EXPECT_EQ(Child(Child(back.get(), 0), 0)->GetPartText(false), "pre");
  EXPECT_EQ(Child(back.get(), 1)->MimeStream->GetBodyText(), "%PDF");
}

TEST(MailParser, MarshalEdgeForms) {
  // A part whose lines were not counted ends its positions with -1 in all
  // eight bytes.
  auto headers_only = TMailParser::ParseStream(
      streams::TStreamTools::StringToStream("Subject: s\r\n\r\nbody").release(), true, true, 0);
  const std::string form = headers_only->Marshal();
  // In the pattern, 02 08 announces an integer of eight bytes and 30 is the tag of the sequence
  // after it. The match therefore also shows that this integer is the last of the positions.
  EXPECT_NE(form.find(std::string("\x02\x08\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x30", 11)),
            std::string::npos);

  // A form nested deeper than the parser ever nests is refused.
  const std::string positions =
      TASN1Class::EncodeObject(TASN1Class::EncodeObject("", asnOctetString) +
                                   TASN1Class::EncodeInteger(4) + TASN1Class::EncodeInteger(0) +
                                   TASN1Class::EncodeInteger(0) + TASN1Class::EncodeInteger(0) +
                                   TASN1Class::EncodeInteger(0) + TASN1Class::EncodeInteger(0),
                               asnSequence);
  // Returns the text of the exception, or "no exception" when the form was accepted.
  auto load = [](const std::string& Data) {
    return quilltest::MessageOf([&] {
      TMailStructure::LoadFromMarshal(Data, streams::TStreamTools::StringToStream("x").release(),
                                      false, true);
    });
  };
  // The innermost part: positions, an empty header list and an empty list of children. Each turn
  // of the loop below makes the result so far the only child of a new part, up to twice the
  // permitted depth.
  std::string deep =
      TASN1Class::EncodeObject(positions + TASN1Class::EncodeObject("", asnSequence) +
                                   TASN1Class::EncodeObject("", asnSequence),
                               asnSequence);
  for (int i = 0; i < 2 * MaxPartDepth; ++i)
    deep = TASN1Class::EncodeObject(positions + TASN1Class::EncodeObject("", asnSequence) +
                                        TASN1Class::EncodeObject(deep, asnSequence),
                                    asnSequence);
  // The root differs from other parts by an octet string for the hash in front. This form with one
  // child must load, which proves the hand-made layout valid, so that the deep form can fail only
  // because of its depth.
  const std::string shallow = TASN1Class::EncodeObject(
      TASN1Class::EncodeObject("", asnOctetString) + positions +
          TASN1Class::EncodeObject("", asnSequence) +
          TASN1Class::EncodeObject(
              TASN1Class::EncodeObject(positions + TASN1Class::EncodeObject("", asnSequence) +
                                           TASN1Class::EncodeObject("", asnSequence),
                                       asnSequence),
              asnSequence),
      asnSequence);
  EXPECT_EQ(load(shallow), "no exception");
  // The deep form with a hash in front of its root.
  const size_t header = deep[1] & 0x80 ? 2 + (deep[1] & 0x7F) : 2;
  // The outer tag and length are cut off so that the hash can go first and the whole be enclosed
  // again. A length byte with the top bit set gives the number of length bytes in its low seven
  // bits: 0x82 makes a header of 2 + 2 = 4 bytes.
  const std::string deep_root = TASN1Class::EncodeObject(
      TASN1Class::EncodeObject("", asnOctetString) + deep.substr(header), asnSequence);
  EXPECT_EQ(load(deep_root), "EMailParserException: Marshal data is invalid");

  // Rebase: the source holds the part without its header block.
  auto m = Parse("H: 1\r\n\r\nbody");
  // The positions in the form count from the start of the 8-byte header block, but this source
  // begins with the body. Rebasing moves them, and without it the body would be looked for past
  // the end of the source.
  auto rebased = TMailStructure::LoadFromMarshal(
      m->Marshal(), streams::TStreamTools::StringToStream("body").release(), true, true);
  EXPECT_EQ(rebased->GetPartText(false), "body");
  EXPECT_TRUE(rebased->HeadersInMemory());
  core::TMemoryStream whole;
  rebased->CopySource(&whole, 0, 0, false);
  // The copy joins the headers held in memory with the body from the source, so the caller gets
  // the complete part all the same.
  EXPECT_EQ(streams::TStreamTools::MemoryStreamToString(&whole), "H: 1\r\n\r\nbody");
}

TEST(MailParser, PartViews) {
  auto m = Parse("Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\nREVG\r\n");
  // This view gives the decoded body, ABCDEF, so its positions run from 0 to 6 and have nothing to
  // do with positions in the Base64 text.
  TMimeStreamStream view(m.get(), m->MimeStream.get(), msfSizeKnown);
  char buf[4] = {};
  EXPECT_EQ(view.Read(buf, 2), 2);
  // Position 2 minus 10 would lie before the start; the position stays at 2.
  EXPECT_EQ(view.Seek(-10, core::soCurrent), 2);
  EXPECT_EQ(view.Seek(0, core::soEnd), 6);
  EXPECT_EQ(view.GetSize(), 6);
  EXPECT_EQ(view.Seek(4, core::soBeginning), 4);
  // Only two bytes are left after position 4, so the read is short. The buffer is compared over
  // these two alone.
  EXPECT_EQ(view.Read(buf, 4), 2);
  EXPECT_EQ(std::string(buf, 2), "EF");
  EXPECT_EQ(view.Seek(1, core::soBeginning), 1);  // back: from the start again
  EXPECT_EQ(view.Read(buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "BC");
  // The raw view covers the undecoded source, and with msfFromStart it begins at the headers, not
  // at the body.
  TMimeStreamStream raw(m->MimeStream.get(), msfRaw | msfSizeKnown | msfFromStart);
  EXPECT_EQ(raw.GetSize(), m->MimeStream->GetSize());
  EXPECT_EQ(streams::TStreamTools::StreamToString(&raw, 0, -1).substr(0, 9), "Content-T");
  TMimeStreamStream unknown(m->MimeStream.get(), 0);
  // Without msfSizeKnown the view cannot tell where its end is, and seeking there gives 0.
  EXPECT_EQ(unknown.Seek(0, core::soEnd), 0);

  // With headers: both kinds of content stream start at 0.
  auto content = m->GetContentStream(true);
  EXPECT_EQ(streams::TStreamTools::StreamToString(content.get(), 0, -1),
            m->Headers->AllText() + "\r\nQUJD\r\nREVG");
}

TEST(MailParser, TextAndSearch) {
  auto m =
      Parse(Crlf("Subject: caf\xE9\nTo: a@x.org, \"B\" <b@x.org>\nCc: c@x.org\n"
                 "Content-Type: multipart/alternative; boundary=b; charset=iso-8859-1\n\n"
                 "--b\nContent-Type: text/plain; charset=UTF-8\n\n\xE2\x82\xAC uro sign here\n"
                 "--b\nContent-Type: text/html\n\n<p>h</p>\n--b--\n"));
  // The subject has a raw byte E9 and no encoded word. It is converted by the charset given in the
  // message's own Content-Type, ISO-8859-1.
  EXPECT_EQ(m->GetHeaderText("Subject"), "caf\xC3\xA9");
  // The pattern fits both alternatives. The flag decides which is returned: the HTML part with
  // true, the plain one with false.
  EXPECT_EQ(m->FindTextPart("text/(plain|html)", true), Child(m.get(), 1));
  EXPECT_EQ(m->FindTextPart("text/(plain|html)", false), Child(m.get(), 0));
  bool html = false;
  // Here true asks for the plain text, the opposite of the flag in FindTextPart, and html reports
  // which kind was returned.
  EXPECT_EQ(m->GetBody(true, html), "\xE2\x82\xAC uro sign here");
  EXPECT_FALSE(html);
  // The limit counts bytes, but a character is never cut. The euro sign takes three, so a limit of
  // 2 gives nothing and 4 gives the sign and the space after it.
  EXPECT_EQ(m->GetBodyExcerpt(2), "");
  EXPECT_EQ(m->GetBodyExcerpt(4), "\xE2\x82\xAC ");
  auto all = m->AllRecipients();
  // Two recipients from To come first, then the one from Cc.
  ASSERT_EQ(all->Count(), 3);
  EXPECT_EQ(all->GetItem(1)->Name, "B");
  EXPECT_EQ(all->GetItem(2)->Address, "c@x.org");

  // Raw 8-bit header text in a part without a declared charset: the guess
  // serves the headers and is kept apart from the body's.
  auto guessed = Parse(
      "Subject: \xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80\r\n"
      "Content-Type: text/plain\r\n\r\nplain ascii body");
  EXPECT_EQ(guessed->GetHeaderText("Subject"),
            "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80");
  EXPECT_EQ(guessed->GetContentType()->DetectedCharset, "");
  EXPECT_EQ(guessed->GetPartText(false), "plain ascii body");
}

TEST(MailParser, RecipientConversionFailureIsLogged) {
  // The capture has to exist before the parser runs, or the message would be logged unseen.
  quilltest::LogCapture log;
  auto m = Parse("To: =?x-no-such-charset?Q?abc?= <a@x.org>\r\n\r\n");
  // The recipient is kept although its name could not be converted.
  ASSERT_EQ(m->GetTo()->Recipients->Count(), 1);
  const auto texts = log.Texts();
  bool found = false;
  // Only the start of the message is compared, so the charset converted to is left open.
  for (const auto& t : texts)
    found = found || t.find("Error converting codepage x-no-such-charset to ") == 0;
  EXPECT_TRUE(found);
}

TEST(MailParser, Base64BodiesDecodeAsLineByLine) {
  // Bodies read whole give what DecodeLine gives line by line with its
  // carry, whatever the lines hold.
  const std::vector<std::string> bodies = {
      "QUJD\r\nREVG\r\nR0hJ",     "QUJD\r\nRE==\r\nR0hJ\r\n", "QU*D\r\nREVG\r\n",
      "QUJDRE\r\nVGR0\r\ng=\r\n", "  QUJD  \r\n\r\nREVG",     "QUJD\r\nRE VG\r\nR0hJ\r\n",
  };
  for (const auto& body : bodies) {
    auto m = Parse("Content-Transfer-Encoding: base64\r\n\r\n" + body);
    std::string expected, remainder;
    size_t at = 0;
    while (at < body.size()) {
      // The last line may lack a line break and then ends with the body. Adding 2 afterwards moves
      // past the end, which stops the loop.
      size_t end = body.find("\r\n", at);
      if (end == std::string::npos) end = body.size();
      expected += TMimeStream::DecodeLine(body.substr(at, end - at), meBase64, remainder, true);
      at = end + 2;
    }
    // Characters still carried after the last line form an incomplete group, which the parser
    // decodes too, so the expected value needs them.
    expected += core::DecodeBase64(remainder);
    EXPECT_EQ(m->MimeStream->GetBodyText(), expected) << body;
    // Size must be the decoded length here as well, even where invalid characters or padding make
    // it differ from an estimate based on the source length.
    EXPECT_EQ(m->MimeStream->Size, int64_t(expected.size())) << body;
  }
}

}  // namespace
