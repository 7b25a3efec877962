// The versit text codec: reading items and parameters, unfolding, the
// encodings, nested blocks, writing, filters, lookups and the load and save
// forms.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/Base64.h"
#include "core/ObjectCollection.h"
#include "crypto/MD5Digests.h"
#include "streams/StreamClasses.h"
#include "streams/StreamReaders.h"
#include "streams/StreamTools.h"
#include "versit/VersitNote.h"
#include "versit/VersitTypes.h"

namespace {

using namespace versit;

// Parses Text with a parser of its own. A test that uses raw item pointers from Content->Items or
// ItemByName keeps the returned Ref in a local until it is done with them.
core::Ref<TVersitParser> Load(const std::string& Text) {
  return TVersitParser::CreateFromString(Text);
}

// Joins the parameters in list order as NAME=value pairs separated by '|', so one string
// comparison checks names, values, order and count together. The '=' is written even for a bare
// parameter: TEL;HOME;VOICE gives "HOME=|VOICE=", and an item without parameters gives "".
std::string ParamsOf(TVersitItem* Item) {
  std::string out;
  for (int32_t i = 0; i < Item->Params->Count(); ++i) {
    const TVersitAttribute* p = Item->Params->GetItem(i);
    if (!out.empty()) out += '|';
    out += p->Name + "=" + p->Value;
  }
  return out;
}

// Body has to bring the CRLF of its own last line, or END:VCARD would be glued to it and the block
// would not close there. The VERSION line ends up in Content->Version, so it never counts among
// the items.
std::string Card(const std::string& Body, const std::string& Version = "3.0") {
  return "BEGIN:VCARD\r\nVERSION:" + Version + "\r\n" + Body + "END:VCARD\r\n";
}

TEST(VersitCodecReading, ItemLinesAndParameters) {
  struct Case {
    std::string line;
    std::string name, params, value;
  };
  // Item and parameter names come out in upper case, while parameter values and item values keep
  // their case: "tel;type=work:1" reads as TEL with TYPE=work. Quotes around a parameter name or
  // value are removed, and a ':' or ';' inside them does not end anything.
  const std::vector<Case> cases = {
      {"TEL;TYPE=HOME:+1 555", "TEL", "TYPE=HOME", "+1 555"},
      // The ':' comes before the ';': the whole rest is the value.
      {"NOTE:a;b:c", "NOTE", "", "a;b:c"},
      {"X-A;X-P=\"a:b;c\":v", "X-A", "X-P=a:b;c", "v"},
      {"X-A;\"X-P\"=1:v", "X-A", "X-P=1", "v"},
      // An open quote runs to the end: one parameter, whose name keeps no ';'.
      {"X-B;X\"Y;ENCODING=b", "X-B", "XYENCODING=b", ""},
      // The bare parameters of the 7-bit form.
      {"TEL;HOME;VOICE:+1", "TEL", "HOME=|VOICE=", "+1"},
      {"tel;type=work:1", "TEL", "TYPE=work", "1"},
      {"item1.EMAIL;TYPE=INTERNET:a@b", "ITEM1.EMAIL", "TYPE=INTERNET", "a@b"},
      {"X-EMPTY;P=1:", "X-EMPTY", "P=1", ""},
      {"NOCOLON", "NOCOLON", "", ""},
      {"X-NOVALUE;A=1", "X-NOVALUE", "A=1", ""},
      {"NOTE;ENCODING=8BIT:x", "NOTE", "", "x"},
      {"N:Public;John;;Mr.;", "N", "", "Public;John;;Mr.;"},
  };
  for (const Case& c : cases) {
    auto p = Load(Card(c.line + "\r\n"));
    // Exactly one item also shows that the VERSION line did not become an item. The assertion has
    // to stop the test here, because GetItem(0) is used next.
    ASSERT_EQ(p->Content->Items->Count(), 1) << c.line;
    TVersitItem* item = p->Content->Items->GetItem(0);
    EXPECT_EQ(item->Name, c.name) << c.line;
    EXPECT_EQ(ParamsOf(item), c.params) << c.line;
    EXPECT_EQ(item->GetValue(), c.value) << c.line;
    // This holds for the X-B row too: its ENCODING=b stands behind an open quote and is part of a
    // parameter name, so it selects no encoding.
    EXPECT_EQ(item->Encoding, veNone) << c.line;
  }
}

TEST(VersitCodecReading, EncodingParametersAreNeverStored) {
  struct Case {
    std::string param;
    TVersitEncoding encoding;
  };
  const std::vector<Case> cases = {{"ENCODING=b", veBase64},
                                   {"ENCODING=BASE64", veBase64},
                                   {"encoding=quoted-printable", veQuoted},
                                   {"ENCODING=8BIT", veNone},
                                   // vCard 2.1 also names the encoding bare.
                                   {"BASE64", veBase64},
                                   {"QUOTED-PRINTABLE", veQuoted},
                                   {"BASE64=", veBase64}};
  for (const Case& c : cases) {
    // TYPE=A stands behind the encoding parameter to show that taking that one out leaves its
    // neighbour alone. QUJD is valid Base64 (for "ABC") and contains no '=', so it is also
    // harmless as quoted-printable or plain text.
    auto p = Load(Card("X-V;" + c.param + ";TYPE=A:QUJD\r\n"));
    TVersitItem* item = p->Content->Items->GetItem(0);
    EXPECT_EQ(item->Encoding, c.encoding) << c.param;
    EXPECT_EQ(ParamsOf(item), "TYPE=A") << c.param;
  }
}

TEST(VersitCodecReading, HeaderLinesBecomeContentFields) {
  auto p = Load(
      "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nVERSION:2.0\r\nPRODID:-//x//y\r\nX-A:1\r\n"
      "END:VCALENDAR\r\n");
  EXPECT_EQ(p->Content->ObjectType, "VCALENDAR");
  EXPECT_EQ(p->Content->Method, "REQUEST");
  EXPECT_EQ(p->Content->Version, "2.0");
  EXPECT_EQ(p->Content->ProdID, "-//x//y");
  // METHOD, VERSION and PRODID were moved into fields of Content, which leaves X-A as the only
  // item.
  ASSERT_EQ(p->Content->Items->Count(), 1);
  EXPECT_EQ(p->Content->Items->GetItem(0)->Name, "X-A");
  // An escaped line end in a header value never starts a line of its own.
  auto q = Load("BEGIN:X\r\nPRODID:a\\nX-INJECTED:1\r\nEND:X\r\n");
  // The escape is decoded only after the line has been cut out of the input, so the CRLF it yields
  // is part of the value. On writing it turns back into \n, which keeps PRODID on one physical
  // line.
  EXPECT_EQ(q->Content->ProdID, "a\r\nX-INJECTED:1");
  EXPECT_EQ(q->Text(), "BEGIN:X\r\nPRODID:a\\nX-INJECTED:1\r\nEND:X\r\n");
  // Header values are escaped as they were unescaped.
  auto r = Load("BEGIN:X\r\nPRODID:-//a\\, b\\\\c//EN\r\nEND:X\r\n");
  EXPECT_EQ(r->Content->ProdID, "-//a, b\\c//EN");
  // Writing must escape the comma and the backslash again. If only one direction handled them, the
  // value would change with each load and save.
  EXPECT_EQ(Load(r->Text())->Content->ProdID, r->Content->ProdID);
}

TEST(VersitCodecReading, LowerCaseLinesMatchInAnyLocale) {
  auto p = Load("begin:vcard\r\nversion:3.0\r\nfn:x\r\nend:vcard\r\nFN:after\r\n");
  // The block type keeps the case it was written in; only the comparison with keywords such as
  // BEGIN, VERSION and END ignores case.
  EXPECT_EQ(p->Content->ObjectType, "vcard");
  EXPECT_EQ(p->Content->Version, "3.0");
  ASSERT_EQ(p->Content->Items->Count(), 1);
  // Had "end:vcard" not closed the block, FN:after would have become a second FN, and ItemValue,
  // which returns the last match, would give "after".
  EXPECT_EQ(p->ItemValue("FN"), "x");
}

TEST(VersitCodecReading, Unfolding) {
  struct Case {
    std::string text, value;
  };
  // Unfolding drops the line end and exactly one blank or TAB. A second blank belongs to the text,
  // so "description", CRLF and two blanks before "that" give "description that", while one blank
  // inside a split word leaves no gap.
  const std::vector<Case> cases = {
      // RFC 6350 section 3.2: a blank or TAB starts a continuation line.
      {"NOTE:This is a long description\r\n  that exists on a long line.\r\n",
       "This is a long description that exists on a long line."},
      {"NOTE:one\r\n\ttwo\r\n three\r\n", "onetwothree"},
      // RFC 5545 section 3.1, split inside a word.
      {"DESCRIPTION:This is a lo\r\n ng description\r\n  that exists on a long line.\r\n",
       "This is a long description that exists on a long line."},
      // LF alone ends lines too.
      {"NOTE:a\n b\n", "ab"},
  };
  for (const Case& c : cases) {
    auto p = Load(Card(c.text));
    ASSERT_EQ(p->Content->Items->Count(), 1) << c.text;
    EXPECT_EQ(p->Content->Items->GetItem(0)->GetValue(), c.value) << c.text;
  }
}

TEST(VersitCodecReading, QuotedPrintable) {
  // vCard 2.1: soft line breaks end in '=' and carry no leading blank.
  auto p =
      Load(Card("NOTE;ENCODING=QUOTED-PRINTABLE:This is line one=0D=0A=\r\nand two=\r\n, three\r\n"
                "TEL;HOME:+1\r\n",
                "2.1"));
  // The continuation lines "and two=" and ", three" must not become items. A soft break, the '='
  // at the line end, disappears together with its CRLF, whereas the encoded =0D=0A stays in the
  // value as a real line end.
  ASSERT_EQ(p->Content->Items->Count(), 2);
  EXPECT_EQ(p->ItemValue("NOTE"), "This is line one\r\nand two, three");
  EXPECT_EQ(p->ItemValue("TEL"), "+1");
  // One line: no line end is added.
  auto q = Load(Card("NOTE;QUOTED-PRINTABLE:caf=C3=A9\r\n", "2.1"));
  EXPECT_EQ(q->ItemValue("NOTE"), "caf\xC3\xA9");
}

TEST(VersitCodecReading, CharsetConvertsToUTF8) {
  auto p =
      Load(Card("NOTE;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:caf=E9\r\n"
                "FN;CHARSET=windows-1252:\x80 5\r\n"
                "X-UNKNOWN;CHARSET=no-such-charset:keep\xFF\r\n",
                "2.1"));
  // Two steps in a fixed order: quoted-printable turns =E9 into the byte E9, and only then does
  // the charset conversion turn that byte into the UTF-8 pair C3 A9.
  EXPECT_EQ(p->ItemValue("NOTE"), "caf\xC3\xA9");
  EXPECT_EQ(p->ItemValue("FN"), "\xE2\x82\xAC 5");
  // With a charset that cannot be converted, the bytes stay as they were read. The CHARSET
  // parameter then stays unchanged as well, since relabelling it UTF-8 would be untrue.
  EXPECT_EQ(p->ItemValue("X-UNKNOWN"), "keep\xFF");
  // The parameter stays, and says what the value is now.
  EXPECT_EQ(ParamsOf(p->ItemByName("NOTE")), "CHARSET=UTF-8");
  EXPECT_EQ(ParamsOf(p->ItemByName("X-UNKNOWN")), "CHARSET=no-such-charset");
}

TEST(VersitCodecReading, Base64ValuesBecomeStreams) {
  const std::string data = "\x01\x02\xFF binary";
  const std::string encoded = core::EncodeBase64(data);
  // The 10 data bytes encode to 16 characters, so the value is split in half across a folded line.
  // Unfolding has to happen before the Base64 is decoded.
  auto p = Load(Card("PHOTO;ENCODING=b;TYPE=JPEG:" + encoded.substr(0, 8) + "\r\n " +
                     encoded.substr(8) + "\r\n"));
  TVersitItem* item = p->ItemByName("PHOTO");
  ASSERT_NE(item, nullptr);
  ASSERT_NE(item->Stream, nullptr);
  EXPECT_EQ(item->GetValue(), data);
  // An item holds its value either as a stream or as text. Setting text must drop the stream, or
  // GetValue would go on returning the old bytes.
  item->SetValue("text");
  EXPECT_EQ(item->Stream, nullptr);
  EXPECT_EQ(item->GetValue(), "text");
}

TEST(VersitCodecReading, NestedBlocksStayRawText) {
  const std::string event =
      "BEGIN:VEVENT\r\nSUMMARY:x\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nEND:VALARM\r\n"
      "END:VEVENT\r\n";
  const std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + event + "END:VCALENDAR\r\n";
  auto p = Load(text);
  ASSERT_EQ(p->Content->Items->Count(), 1);
  EXPECT_EQ(p->Content->Items->GetItem(0)->Name, "VEVENT");
  // The outer parser does not take the event apart. It keeps one item named after the block type,
  // whose value is the whole text from BEGIN:VEVENT to END:VEVENT with both lines and the inner
  // VALARM included.
  EXPECT_EQ(p->ItemValue("VEVENT"), event);
  // Written back as it stands.
  EXPECT_EQ(p->Text(), text);
  // Read from a stream that does not start at 0: the raw text is the same.
  auto stream = streams::TStreamTools::StringToStream("garbage\r\n" + text);
  // Position 9 is just behind "garbage" and its CRLF. Offsets used to cut out the raw text
  // therefore have to allow for the starting position of the stream.
  stream->SetPosition(9);
  auto q = core::MakeRef<TVersitParser>();
  // release() gives up the test's ownership, and the true passed along with it makes the loading
  // side responsible for freeing the stream.
  q->LoadFromStream(stream.release(), true);
  EXPECT_EQ(q->ItemValue("VEVENT"), event);
}

TEST(VersitCodecReading, MalformedTextDegradesIntoItems) {
  // No END: the block ends with the input.
  auto p = Load("BEGIN:VCARD\r\nFN:x\r\nTEL:1");
  EXPECT_EQ(p->ItemValue("TEL"), "1");
  // A nested BEGIN on the very last line gives an empty child.
  auto q = Load("BEGIN:VCALENDAR\r\nBEGIN:VEVENT");
  EXPECT_EQ(q->Content->Items->Count(), 1);
  // Nested blocks the input leaves open are closed when written, so the
  // text reads back with the same structure.
  auto open = Load("BEGIN:A\r\nBEGIN:B\r\nX:1\r\nBEGIN:C\r\nY:2");
  // Two levels are still open at the end of the input. The value first gets the line end missing
  // after Y:2 and then one END line for each open level.
  EXPECT_EQ(open->ItemValue("B"), "BEGIN:B\r\nX:1\r\nBEGIN:C\r\nY:2\r\nEND:B\r\nEND:B\r\n");
  const std::string closed = open->Text();
  // Loading the closed text and writing it again must change nothing, so no further END lines may
  // be added on a second pass.
  EXPECT_EQ(Load(closed)->Text(), closed);
  // Lines before the first BEGIN are items too.
  auto r = Load("X-PRE:1\r\nBEGIN:VCARD\r\nEND:VCARD\r\n");
  EXPECT_EQ(r->ItemValue("X-PRE"), "1");
  // No BEGIN at all.
  auto s = core::MakeRef<TVersitParser>();
  // The result says whether a BEGIN line was found, not whether there was text to read: a lone
  // FN:x gives false. The same parser can be used again right after such a failure.
  EXPECT_FALSE(s->LoadFromString("FN:x"));
  EXPECT_TRUE(s->LoadFromString("BEGIN:X\r\nEND:X"));
}

TEST(VersitCodecReading, DeepNestingIsBounded) {
  // Thousands of levels make the reader match BEGIN and END lines over a long distance. Stopping
  // at the first END:B would end the block far too early and leave the remaining END lines to the
  // outer block.
  const int depth = 5000;
  std::string text;
  for (int i = 0; i < depth; ++i) text += "BEGIN:B\r\n";
  text += "X:inner\r\n";
  for (int i = 0; i < depth; ++i) text += "END:B\r\n";
  text += "X-AFTER:1\r\n";
  auto p = Load("BEGIN:TOP\r\n" + text + "END:TOP\r\n");
  ASSERT_EQ(p->Content->Items->Count(), 2);
  const std::string raw = p->ItemValue("B");
  // The item B must cover the text up to its own last END:B, which is all of it except the X-AFTER
  // line that follows.
  EXPECT_EQ(raw.size(), text.size() - std::string("X-AFTER:1\r\n").size());
  EXPECT_EQ(p->ItemValue("X-AFTER"), "1");
}

TEST(VersitCodecReading, ManyBlocksFromOneReader) {
  const std::string text = Card("FN:one\r\n") + "\r\n" + Card("FN:two\r\n") + Card("FN:three\r\n");
  auto stream = streams::TStreamTools::StringToStream(text);
  // The reader gets false because the local variable stream still owns the object and frees it at
  // the end of the test.
  streams::TStreamReader reader(stream.get(), false);
  std::vector<std::string> names;
  // One parser serves all blocks. Each LoadFromReader call reads a single block, replaces the
  // items of the previous one and leaves the reader behind its END line. Blank lines between
  // blocks are skipped, and false means that no further block was found.
  auto p = core::MakeRef<TVersitParser>();
  while (p->LoadFromReader(reader)) names.push_back(p->ItemValue("FN"));
  EXPECT_EQ(names, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_TRUE(reader.Eof());
}

TEST(VersitCodecVersion, MinVersionSetsTheFormatBothWays) {
  auto p = core::MakeRef<TVersitParser>();
  // MinVersion has to be set before loading, because the format is chosen while the block is read:
  // 2.1 is below 3.0 and selects the 7-bit form, while 3.0 selects the 8-bit form again.
  p->Content->MinVersion = "3.0";
  p->LoadFromString(Card("FN:caf\xC3\xA9\r\n", "2.1"));
  EXPECT_EQ(p->Content->Format, vf7bit);
  EXPECT_NE(p->Text().find("FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:caf=C3=A9\r\n"),
            std::string::npos)
      << p->Text();
  p->LoadFromString(Card("FN:caf\xC3\xA9\r\n", "3.0"));
  EXPECT_EQ(p->Content->Format, vf8bit);
  EXPECT_NE(p->Text().find("FN:caf\xC3\xA9\r\n"), std::string::npos);
  // SetVersion only ever switches to the 7-bit form.
  p->SetVersion("4.0");
  EXPECT_EQ(p->Content->Format, vf8bit);
  p->SetVersion("2.1");
  EXPECT_EQ(p->Content->Format, vf7bit);
  p->SetVersion("3.0");
  EXPECT_EQ(p->Content->Format, vf7bit);
  // An empty version is ignored and leaves the previous one in place.
  p->SetVersion("");
  EXPECT_EQ(p->Content->Version, "3.0");
  // Without MinVersion nothing switches.
  auto q = Load(Card("FN:x\r\n", "2.1"));
  EXPECT_EQ(q->Content->Format, vf8bit);
}

TEST(VersitCodecWriting, RoundTripOfABlock) {
  // The quotes around a:b have to survive the round trip. Without them the ':' would end the head
  // of the line, and the value would start at "b".
  const std::string text =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//p\r\nN:Public;John;;;\r\n"
      "TEL;TYPE=HOME;TYPE=VOICE:+1 555\r\nX-Q;X-P=\"a:b\":v\r\nNOTE:a\\, b\\; c\\nd\r\n"
      "END:VCARD\r\n";
  auto p = Load(text);
  // N has no multi-item in a plain parser: its ';' are escaped on writing.
  EXPECT_EQ(p->Text(),
            "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//p\r\nN:Public\\;John\\;\\;\\;\r\n"
            "TEL;TYPE=HOME;TYPE=VOICE:+1 555\r\nX-Q;X-P=\"a:b\":v\r\nNOTE:a\\, b\\; c\\nd\r\n"
            "END:VCARD\r\n");
  // Reading the text property leaves the items in place.
  EXPECT_EQ(p->Content->Items->Count(), 4);
  EXPECT_EQ(p->Text(), p->SaveToString(false, true));
  EXPECT_EQ(p->SaveToString(false, false), p->SaveToString(false, true));
}

TEST(VersitCodecWriting, ItemFilter) {
  auto p = Load(Card("N:n\r\nFN:f\r\nTEL:t\r\nitem1.EMAIL:e\r\n"));
  // With a leading '+' the filter lists the items to write; without it, as further down, it lists
  // the items to leave out. Blanks after a comma and the case of the names do not matter, and the
  // header fields are written either way.
  p->ItemFilter = "+N, FN";
  EXPECT_EQ(p->Text(), "BEGIN:VCARD\r\nVERSION:3.0\r\nN:n\r\nFN:f\r\nEND:VCARD\r\n");
  p->ItemFilter = "n,fn";
  EXPECT_EQ(p->Text(), "BEGIN:VCARD\r\nVERSION:3.0\r\nTEL:t\r\nITEM1.EMAIL:e\r\nEND:VCARD\r\n");
  // The full name with its group is compared.
  p->ItemFilter = "EMAIL";
  EXPECT_NE(p->Text().find("ITEM1.EMAIL:e"), std::string::npos);
}

TEST(VersitCodecWriting, FoldingAt160Bytes) {
  // Walks the physical lines of a written text, checks their lengths, and then reads the text back
  // to compare the value. It relies on the text ending in CRLF, as find would otherwise not give a
  // usable line end.
  auto check_folds = [](const std::string& written, const std::string& value) {
    // Every physical line holds at most 160 bytes of the value.
    size_t start = 0;
    while (start < written.size()) {
      const size_t end = written.find("\r\n", start);
      const std::string line = written.substr(start, end - start);
      if (line.starts_with(" ")) {
        // The limit is 161 because the blank that marks a continuation line comes on top of the
        // 160 bytes of the value. On the first line only the bytes after the ':' count, so a long
        // parameter list does not shorten the value's share.
        EXPECT_LE(line.size(), 161u) << line;
      } else if (line.starts_with("NOTE")) {
        EXPECT_LE(line.size() - line.find(':') - 1, 160u) << line;
      }
      start = end + 2;
    }
    auto p = Load(written);
    EXPECT_EQ(p->ItemValue("NOTE"), value);
  };
  struct Case {
    std::string value;
    TVersitFormat format;
  };
  // A four-byte UTF-8 character across byte 160, and an "=C3=A9" there.
  const std::string four = "\xF0\x9F\x98\x80";
  // With 158 leading letters the four-byte character takes bytes 159 to 162, and with 159 letters
  // bytes 160 to 163. Both would be cut by a plain break at 160, so the fold has to move in front
  // of the character. The 7-bit rows do the same with the six bytes of "=C3=A9".
  const std::vector<Case> cases = {
      {std::string(158, 'a') + four + std::string(100, 'b'), vf8bit},
      {std::string(159, 'a') + four + std::string(300, 'c'), vf8bit},
      {std::string(158, 'a') + "\xC3\xA9" + std::string(200, 'd'), vf7bit},
      {std::string(159, 'a') + "\xC3\xA9" + std::string(200, 'd'), vf7bit},
      // The value's own blanks and TABs at both ends stay.
      {"  \t" + std::string(300, 'e') + " \t ", vf8bit},
      {" " + std::string(400, 'f') + "\xC3\xA9 ", vf7bit},
  };
  for (const Case& c : cases) {
    auto p = core::MakeRef<TVersitParser>();
    p->Content->ObjectType = "VNOTE";
    p->Content->Format = c.format;
    p->AddItem("NOTE", c.value);
    const std::string written = p->Text();
    check_folds(written, c.value);
    // No physical line ends inside a UTF-8 sequence or a "=XX" escape.
    for (size_t at = written.find("\r\n "); at != std::string::npos;
         at = written.find("\r\n ", at + 1)) {
      // The index at points to the CR of a fold, so at + 3 is the first byte after CRLF and blank.
      // A byte of the form 10xxxxxx there would mean that the fold cut a UTF-8 character.
      EXPECT_NE(uint8_t(written[at + 3]) & 0xC0, 0x80) << "cut inside UTF-8";
      // An '=' directly before the fold would leave both hex digits on the next line, and one two
      // places before it would leave the second digit there.
      EXPECT_NE(written[at - 1], '=');
      EXPECT_NE(written[at - 2], '=');
    }
  }
}

TEST(VersitCodecWriting, SevenBitParametersAndBase64) {
  auto p = core::MakeRef<TVersitParser>();
  p->Content->ObjectType = "VCARD";
  p->Content->Version = "2.1";
  p->Content->Format = vf7bit;
  p->AddItem("FN", "caf\xC3\xA9");
  p->AddItem("NOTE", "two\nlines");
  p->AddItem("TEL", "plain;semi");
  TVersitItem* photo = p->AddItem("PHOTO", "\x01\x02\x03", veBase64);
  const std::string once = p->Text();
  // The writer adds only what a value needs. FN has non-ASCII bytes and gets CHARSET and ENCODING,
  // NOTE has just a line end and gets ENCODING alone, and TEL is plain ASCII, where a backslash
  // before the ';' is enough.
  EXPECT_EQ(once,
            "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:caf=C3=A9\r\n"
            "NOTE;ENCODING=QUOTED-PRINTABLE:two=0Alines\r\nTEL:plain\\;semi\r\n"
            "PHOTO;ENCODING=BASE64;VALUE=BINARY:AQID\r\n\r\nEND:VCARD\r\n");
  // Writing again adds no parameter twice.
  EXPECT_EQ(p->Text(), once);
  // Writing stores these parameters in the item itself. The next save therefore has to find and
  // reuse them instead of appending another pair.
  EXPECT_EQ(ParamsOf(photo), "ENCODING=BASE64|VALUE=BINARY");
  // Read back: the same values.
  auto q = Load(once);
  EXPECT_EQ(q->ItemValue("FN"), "caf\xC3\xA9");
  EXPECT_EQ(q->ItemValue("NOTE"), "two\nlines");
  EXPECT_EQ(q->ItemValue("TEL"), "plain;semi");
  EXPECT_EQ(q->ItemValue("PHOTO"), "\x01\x02\x03");
  // A vCard 3.0 block names Base64 "b"; iCalendar keeps BASE64.
  p->Content->Version = "3.0";
  p->Content->Format = vf8bit;
  // The stored ENCODING=BASE64 is replaced to suit the block being written, so the name depends on
  // both ObjectType and Version at the time of saving.
  EXPECT_NE(p->Text().find("PHOTO;ENCODING=b;VALUE=BINARY:AQID\r\n"), std::string::npos);
  p->Content->ObjectType = "VCALENDAR";
  EXPECT_NE(p->Text().find("PHOTO;ENCODING=BASE64;VALUE=BINARY:AQID\r\n"), std::string::npos);
}

TEST(VersitCodecWriting, MultiValuePartsAreEncodedAlike) {
  auto p = core::MakeRef<TVersitParser>();
  p->Content->ObjectType = "VCARD";
  p->Content->Format = vf7bit;
  auto multi = core::MakeRef<TVersitMultiItem>(p.get());
  multi->Name = "N";
  // This part is literal text that merely looks like an escape. Its '=' has to be written as =3D,
  // or reading it back would turn =41 into "A".
  multi->SetPart(0, "=41");
  multi->SetPart(1, "J\xC3\xB6rg");
  const std::string value = multi->GetWriteValue();
  // The parts are encoded one by one and then joined, so the ';' between them stays a plain
  // separator.
  EXPECT_EQ(value, "=3D41;J=C3=B6rg");
  // Detach hands the reference held by multi over to the item list, which is why the written value
  // is taken before this line.
  p->Content->Items->Add(multi.Detach());
  const std::string text = p->Text();
  EXPECT_NE(text.find("N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=3D41;J=C3=B6rg\r\n"),
            std::string::npos)
      << text;
}

TEST(VersitCodecWriting, LargeBase64ValueThroughATemporaryFile) {
  std::string photo(1 << 20, '\0');
  // Varied bytes make a lost, repeated or swapped piece of the data visible in the comparison,
  // which a constant fill would hide.
  for (size_t i = 0; i < photo.size(); ++i) photo[i] = char((i * 7919) >> 3);
  // Breaking the Base64 text with CRLF and a blank makes each further line a valid continuation
  // line of the PHOTO item.
  const std::string encoded = core::EncodeBase64(photo, "\r\n ");
  const std::string text =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nPHOTO;ENCODING=b;TYPE=JPEG:" + encoded + "\r\nEND:VCARD\r\n";
  std::string written;
  {
    auto p = Load(text);
    TVersitItem* item = p->ItemByName("PHOTO");
    ASSERT_NE(item, nullptr);
    auto* file = dynamic_cast<streams::TVirtualFileStream*>(item->Stream.get());
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->IsInMemory());
    // The name is copied because item and file point into objects that are gone once the parser is
    // released. Releasing it must also remove the temporary file, which access then reports as
    // missing.
    const std::string temp_name = file->FileName();
    EXPECT_FALSE(temp_name.empty());
    EXPECT_EQ(item->GetValue(), photo);
    written = p->Text();
    p = nullptr;
    EXPECT_NE(access(temp_name.c_str(), F_OK), 0) << "temporary file left: " << temp_name;
  }
  auto q = Load(written);
  EXPECT_EQ(q->ItemValue("PHOTO"), photo);
}

TEST(VersitCodecReading, LinesLongerThanTheReaderBuffer) {
  const std::string value(300000, 'v');
  const std::string photo(200000, '\x5A');
  // The Base64 text has 266668 characters on a single line. The short FN line behind it shows that
  // the reader still finds the start of the next line after such long ones.
  auto p = Load(Card("NOTE:" + value + "\r\nPHOTO;ENCODING=b:" + core::EncodeBase64(photo) +
                     "\r\nFN:after\r\n"));
  EXPECT_EQ(p->ItemValue("NOTE"), value);
  EXPECT_EQ(p->ItemValue("PHOTO"), photo);
  EXPECT_EQ(p->ItemValue("FN"), "after");
}

// A parser whose N items are multi-valued, as the vCard object's are.
class TMultiParser : public TVersitParser {
 public:
  // The parser asks this factory for its items, so overriding it decides which item class holds a
  // property. The N branch does not go through the base class and therefore has to set Name
  // itself.
  core::Ref<TVersitItem> CreateItem(std::string_view Name) override {
    if (Name != "N") return TVersitParser::CreateItem(Name);
    auto item = core::MakeRef<TVersitMultiItem>(this);
    item->Name = std::string(Name);
    return item;
  }

 protected:
  // The protected destructor prevents instances on the stack and direct deletion; a Ref ends the
  // object's life.
  ~TMultiParser() override = default;
};

TEST(VersitCodecReading, MultiValuedParts) {
  struct Case {
    std::string line;
    std::vector<std::string> parts;
  };
  // Only an unescaped ';' separates parts. Two in a row give an empty part and one at the end
  // gives an empty last part. Each part is decoded once: =3D41\;x becomes "=41;x" and is not
  // decoded further to "A;x".
  const std::vector<Case> cases = {
      {"N:a\\;b;c\\,d;;e", {"a;b", "c,d", "", "e"}},
      // Soft line breaks join the whole value before it is cut into parts.
      {"N;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller;J=\r\n=F6rg;=3D41\\;x;",
       {"M\xC3\xBCller", "J\xC3\xB6rg", "=41;x", ""}},
      {"N:single", {"single"}},
  };
  for (const Case& c : cases) {
    auto p = core::MakeRef<TMultiParser>();
    // FN:next follows directly to show that joining soft line breaks does not swallow the line
    // after the value.
    p->LoadFromString(Card(c.line + "\r\nFN:next\r\n", "2.1"));
    auto* item = dynamic_cast<TVersitMultiItem*>(p->ItemByName("N"));
    ASSERT_NE(item, nullptr) << c.line;
    std::vector<std::string> parts;
    for (int32_t i = 0; i < item->Parts.Count(); ++i) parts.push_back(item->Parts.Strings(i));
    EXPECT_EQ(parts, c.parts) << c.line;
    EXPECT_EQ(p->ItemValue("FN"), "next") << c.line;
    // Written in the 7-bit form and read again: the same parts.
    p->Content->Format = vf7bit;
    auto q = core::MakeRef<TMultiParser>();
    q->LoadFromString(p->Text());
    auto* again = dynamic_cast<TVersitMultiItem*>(q->ItemByName("N"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Parts.Count(), int32_t(c.parts.size())) << p->Text();
    for (int32_t i = 0; i < again->Parts.Count(); ++i)
      EXPECT_EQ(again->Parts.Strings(i), c.parts[size_t(i)]) << p->Text();
  }
}

TEST(VersitCodecItems, AddAppendDeleteAndSetParameter) {
  auto p = core::MakeRef<TVersitParser>();
  // An empty value adds nothing and returns null, so callers have to check the result.
  EXPECT_EQ(p->AddItem("X", ""), nullptr);
  EXPECT_EQ(p->Content->Items->Count(), 0);
  // The first AppendItem creates the item, and the second finds it and extends its value with the
  // separator, so cat stays valid and the count stays 1.
  TVersitItem* cat = p->AppendItem("CATEGORIES", "a", ",");
  p->AppendItem("CATEGORIES", "b", ",");
  EXPECT_EQ(cat->GetValue(), "a,b");
  EXPECT_EQ(p->Content->Items->Count(), 1);

  // The fifth argument decides between adding and changing. With false another parameter is added
  // even if the name exists. With true the existing one is changed in place: kind 3 appends behind
  // the separator, giving "WORK,HOME", and kind 0 replaces the value.
  TVersitAttribute* type = p->SetParameter(cat, "TYPE", "WORK", 3, false);
  p->SetParameter(cat, "TYPE", "HOME", 3, true, ",");
  EXPECT_EQ(type->Value, "WORK,HOME");
  p->SetParameter(cat, "TYPE", "X", 0, true);
  EXPECT_EQ(type->Value, "X");
  p->SetParameter(cat, "TYPE", "Y", 0, false);
  EXPECT_EQ(ParamsOf(cat), "TYPE=X|TYPE=Y");
  EXPECT_EQ(p->SetParameter(cat, "", "v"), nullptr);
  // A line end in a parameter value cannot break the head line.
  TVersitItem* x = p->AddItem("X-LF", "v");
  // CR and LF each become a blank on writing, hence the two blanks in the expected text, and the
  // ':' in the value makes the writer quote it.
  p->SetParameter(x, "X-P", "a\r\nX-INJECTED:1");
  p->Content->ObjectType = "V";
  EXPECT_NE(p->Text().find("X-LF;X-P=\"a  X-INJECTED:1\":v\r\n"), std::string::npos) << p->Text();
  p->DeleteItem(1);
  // Kind above 1: written as stored, not quoted.
  p->SetParameter(cat, "X-RAW", "a,b", 2, false);
  p->Content->ObjectType = "V";
  EXPECT_NE(p->Text().find("CATEGORIES;TYPE=X;TYPE=Y;X-RAW=a,b:a\\,b\r\n"), std::string::npos)
      << p->Text();

  // After the deletion above CATEGORIES is the only item left, so index 1 is just past the end.
  // Indexes out of range are refused with false.
  EXPECT_FALSE(p->DeleteItem(1));
  EXPECT_FALSE(p->DeleteItem(-1));
  EXPECT_TRUE(p->DeleteItem(0));
  EXPECT_EQ(p->FindItem("CATEGORIES"), nullptr);
}

TEST(VersitCodecItems, LookupsByKeyIndexAndValue) {
  auto p = Load(Card("EMAIL:first@x\r\nitem1.EMAIL:second@x\r\nTEL:1\r\nEMAIL:third@x\r\n"));
  EXPECT_EQ(TVersitParser::ItemKey(p->Content->Items->GetItem(1)), "EMAIL");
  // The key is the part between the first and the second dot, or the whole name when there is no
  // dot.
  EXPECT_EQ(TVersitParser::ItemKey("a.b.c"), "b");
  EXPECT_EQ(p->ItemValue("EMAIL"), "third@x");
  EXPECT_EQ(p->ItemValue("NONE"), "");
  // The index is both input and output: the search starts there, and a hit moves it one past the
  // item found. That lets the loop go on to the next match until null ends it.
  int32_t index = 0;
  std::vector<std::string> walked;
  while (TVersitItem* item = p->FindItem("EMAIL", &index)) walked.push_back(item->GetValue());
  EXPECT_EQ(walked, (std::vector<std::string>{"first@x", "second@x", "third@x"}));
  index = 0;
  EXPECT_EQ(p->FindItem("EMAIL", &index, {}, true)->GetValue(), "third@x");
  // The backward search finds third@x at index 3 and also leaves the index one past it.
  EXPECT_EQ(index, 4);
  // This overload identifies an item by the MD5 of its value instead of its position. A value that
  // is not there gives null.
  const std::string key = crypto::MD5OfString("second@x", true);
  EXPECT_EQ(p->FindItem("EMAIL", key, false)->Name, "ITEM1.EMAIL");
  EXPECT_EQ(p->FindItem("EMAIL", crypto::MD5OfString("none", true), false), nullptr);
  core::TObjectCollection all;
  p->GetItems("EMAIL", all);
  EXPECT_EQ(all.Count(), 3);
  // The caches follow changes.
  p->AddItem("EMAIL", "fourth@x");
  // The lookups above have already run once, so a cached result from before AddItem would still
  // give "third@x" here and a count of 3 below.
  EXPECT_EQ(p->ItemValue("EMAIL"), "fourth@x");
  core::TObjectCollection again;
  p->GetItems("EMAIL", again);
  EXPECT_EQ(again.Count(), 4);
}

TEST(VersitCodecItems, KeysAfterGroupPrefixes) {
  // Each name with whether its key is EMAIL.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"EMAIL", true},           {"A.EMAIL", true}, {"A.EMAIL.B", true}, {"A. EMAIL", true},
      {"LONGGROUP.EMAIL", true}, {"EMAILX", false}, {"XEMAIL", false},   {"EMAIL.A", false},
      {"AB.EMAILX", false},      {"A.B", false},    {"EMAI", false},     {"X-EMAIL", false},
  };
  std::string body;
  std::vector<std::string> expected;
  for (const auto& [name, hit] : cases) {
    // Each item carries its own name as value, so the collected values tell directly which names
    // were matched. "A.EMAIL.B" hits by its middle part, while "EMAIL.A" has the key A.
    body += name + ":" + name + "\r\n";
    if (hit) expected.push_back(name);
  }
  auto p = Load(Card(body));
  int32_t index = 0;
  std::vector<std::string> walked;
  while (TVersitItem* item = p->FindItem("EMAIL", &index)) walked.push_back(item->GetValue());
  EXPECT_EQ(walked, expected);
  EXPECT_EQ(p->ItemValue("EMAIL"), "LONGGROUP.EMAIL");
  EXPECT_EQ(p->FindItem("EMAIL", nullptr, {}, true)->GetValue(), "LONGGROUP.EMAIL");
}

// A parser hands the items of its last block out again for the next one:
// an item someone still holds keeps what it was, and a new item carries
// nothing of the one it replaces.
TEST(VersitCodecItems, ItemsOfANewBlockStartEmpty) {
  auto p =
      Load(Card("NOTE;X-A=1;X-B=2:first note\r\nPHOTO;ENCODING=b:AAEC\r\n"
                "ITEM1.X-LABEL;CHARSET=UTF-8:raw\r\nBDAY;VALUE=DATE:2000-01-01\r\n"));
  // This second reference keeps the parser from reusing the NOTE item for the next block.
  core::Ref<TVersitItem> held(p->FindItem("NOTE"));
  ASSERT_NE(held.get(), nullptr);
  // The names repeat in another order and without their parameters, encoding or stream, so
  // anything left over from the first block would show up in the saved text.
  const std::string second = Card("X-LABEL:x\r\nNOTE:second\r\nPHOTO:text\r\nBDAY:2001\r\n");
  p->LoadFromString(second);
  EXPECT_EQ(p->SaveToString(false, true), second);
  for (int32_t i = 0; i < p->Content->Items->Count(); ++i) {
    TVersitItem* item = p->Content->Items->GetItem(i);
    EXPECT_EQ(item->Params.Count(), 0) << item->Name;
    EXPECT_EQ(item->Encoding, veNone) << item->Name;
    EXPECT_EQ(item->Stream, nullptr) << item->Name;
    EXPECT_NE(item, held.get());
  }
  EXPECT_EQ(held->Name, "NOTE");
  EXPECT_EQ(held->GetValue(), "first note");
  EXPECT_EQ(ParamsOf(held.get()), "X-A=1|X-B=2");
  // A rebuilt save of a typed object twice gives the same text.
  auto note = core::MakeRef<TvNote>();
  note->LoadFromString("BEGIN:VNOTE\r\nVERSION:1.1\r\nBODY:text\r\nX-A;X-P=1:a\r\nEND:VNOTE\r\n");
  const std::string once = note->Text();
  EXPECT_EQ(note->Text(), once);
  EXPECT_NE(once.find("X-A;X-P=1:a\r\n"), std::string::npos) << once;
}

}  // namespace
