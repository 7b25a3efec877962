// Versit texts compared as pattern matches over their generic XML form (the
// mismatch texts, ignored paths and attributes, the nesting bound), the
// comparer class, and vCards in the vcard-temp form, checked element by
// element against the protocol's example and with xmllint.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "core/Base64.h"
#include "streams/XMLObject.h"
#include "system/DateUtils.h"
#include "tests/versit/VersitXmlTestSupport.h"
#include "versit/VersitConvertUnit.h"
#include "versit/VersitUnit.h"

namespace {

using namespace versit;

// A calendar holding Blocks.
std::string Calendar(const std::string& Blocks) {
  // Both sides of a comparison get the same header lines, so a mismatch comes from Blocks. The
  // exception is a target without any calendar, where the first header element already fails.
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//quill//test//EN\r\n" + Blocks +
         "END:VCALENDAR\r\n";
}

// A calendar of one event with Lines inside the VEVENT block.
std::string Event(const std::string& Lines) {
  // Lines may close the event and open another one, as the row with a second event does, because
  // the text is simply put between the outer BEGIN and END.
  return Calendar("BEGIN:VEVENT\r\n" + Lines + "END:VEVENT\r\n");
}

TEST(VersitCompareParams, StartsEmptyWithSortedListsWithoutDuplicates) {
  TCompareVersitParams params;
  EXPECT_FALSE(params.CompareAttributes);
  EXPECT_EQ(params.Message, "");
  // Both lists get the same input: /B, /A and /B again must end as /A, /B. The order and the
  // dropped duplicate come from the lists' own settings, which the constructor of the parameters
  // has to make.
  for (core::TAnsiStringList* list : {&params.IgnoredPaths, &params.IgnoredAttributes}) {
    EXPECT_TRUE(list->Sorted());
    list->Add("/B");
    list->Add("/A");
    list->Add("/B");
    ASSERT_EQ(list->GetCount(), 2);
    EXPECT_EQ(list->Get(0), "/A");
    EXPECT_EQ(list->Get(1), "/B");
  }
}

// One comparison: all that pattern contains has to be found in target, while target may hold more.
// The last three fields have defaults, so a row names only the options it needs.
struct MatchCase {
  const char* name;
  std::string pattern;
  std::string target;
  bool result;
  std::string message;  // "" when the match succeeds
  // Full paths from the root, such as /VCALENDAR/VEVENT/SUMMARY. Ignoring the path of an object
  // also skips what is inside it.
  std::vector<const char*> ignored_paths = {};
  bool compare_attributes = false;
  // Bare parameter names without a path, which apply while attributes are compared.
  std::vector<const char*> ignored_attributes = {};
};

TEST(VersitCompare, MatchVersitCases) {
  const std::string summary = "SUMMARY:Review\r\n";
  // Used as the larger side in most of the rows below. UID comes first, so when this text is the
  // pattern and the target has only a SUMMARY, UID is the element reported.
  const std::string full = "UID:a1\r\nSUMMARY:Review\r\nLOCATION:Room 1\r\n";
  const std::string long_text(150, 'x');
  std::string long_utf8;
  // Each character here takes two bytes, 300 bytes in all. A cut after 100 characters therefore
  // keeps 200 bytes, which is why the expected message uses substr(0, 200) and the ASCII row
  // substr(0, 100).
  for (int i = 0; i < 150; ++i) long_utf8 += "\xC3\xA9";
  // A message is made of the path, the pattern's text and the reason. "No children found" means
  // that the target has no element at that path, "No value matched" that it has one with another
  // text, which is then shown after the dash, and "No tag matched" that an attribute condition
  // failed.
  const MatchCase cases[] = {
      {"identical", Event(full), Event(full), true, ""},
      {"subset", Event(summary), Event(full), true, ""},
      {"reversed subset", Event(full), Event(summary), false,
       "/VCALENDAR/VEVENT/UID: a1... No children found"},
      {"differing value", Event("SUMMARY:Budget\r\n"), Event(full), false,
       "/VCALENDAR/VEVENT/SUMMARY: Budget - Review... No value matched"},
      {"values are case-sensitive", Event("SUMMARY:review\r\n"), Event(summary), false,
       "/VCALENDAR/VEVENT/SUMMARY: review - Review... No value matched"},
      {"an object the target lacks", Calendar("BEGIN:VTODO\r\nSUMMARY:Task\r\nEND:VTODO\r\n"),
       Event(full), false, "/VCALENDAR/VTODO/SUMMARY: Task... No children found"},
      // Any of several properties of one name may match; the message shows
      // the last one visited.
      {"one of several", Event("ATTENDEE:mailto:b@x\r\n"),
       Event("ATTENDEE:mailto:a@x\r\nATTENDEE:mailto:b@x\r\n"), true, ""},
      {"none of several", Event("ATTENDEE:mailto:c@x\r\n"),
       Event("ATTENDEE:mailto:a@x\r\nATTENDEE:mailto:b@x\r\n"), false,
       "/VCALENDAR/VEVENT/ATTENDEE: mailto:c@x - mailto:b@x... No value matched"},
      {"ignored property",
       Event("SUMMARY:Budget\r\nLOCATION:Room 1\r\n"),
       Event(full),
       true,
       "",
       {"/VCALENDAR/VEVENT/SUMMARY"}},
      {"ignored object",
       Event("SUMMARY:Budget\r\nX-NEW:1\r\n"),
       Event(full),
       true,
       "",
       {"/VCALENDAR/VEVENT"}},
      {"ignoring another path changes nothing",
       Event("SUMMARY:Budget\r\n"),
       Event(full),
       false,
       "/VCALENDAR/VEVENT/SUMMARY: Budget - Review... No value matched",
       {"/VCALENDAR/VEVENT/UID"}},
      {"header value differs", "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:A\r\nEND:VCARD\r\n",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\nEND:VCARD\r\n", false,
       "/VCARD/VERSION: 4.0 - 3.0... No value matched"},
      {"the pattern's text is cut to 100 characters", Event("SUMMARY:" + long_text + "\r\n"),
       Event(summary), false,
       "/VCALENDAR/VEVENT/SUMMARY: " + long_text.substr(0, 100) + " - Review... No value matched"},
      {"the cut never splits a character", Event("SUMMARY:" + long_utf8 + "\r\n"), Event(summary),
       false,
       "/VCALENDAR/VEVENT/SUMMARY: " + long_utf8.substr(0, 200) + " - Review... No value matched"},
      // Parameters count only with CompareAttributes.
      {"parameters not compared", Event("SUMMARY;LANGUAGE=de:Review\r\n"),
       Event("SUMMARY;LANGUAGE=en:Review\r\n"), true, ""},
      {"parameter differs",
       Event("SUMMARY;LANGUAGE=de:Review\r\n"),
       Event("SUMMARY;LANGUAGE=en:Review\r\n"),
       false,
       "/VCALENDAR/VEVENT/SUMMARY[@LANGUAGE=\"de\"]... No tag matched",
       {},
       true},
      {"differing parameter ignored",
       Event("SUMMARY;LANGUAGE=de:Review\r\n"),
       Event("SUMMARY;LANGUAGE=en:Review\r\n"),
       true,
       "",
       {},
       true,
       {"LANGUAGE"}},
      {"first of two parameters missing",
       Event("SUMMARY;LANGUAGE=de;X-A=1:Review\r\n"),
       Event("SUMMARY;X-A=1:Review\r\n"),
       false,
       "/VCALENDAR/VEVENT/SUMMARY[@LANGUAGE=\"de\"]... No tag matched",
       {},
       true},
      {"second of two parameters missing",
       Event("SUMMARY;LANGUAGE=de;X-A=1:Review\r\n"),
       Event("SUMMARY;LANGUAGE=de:Review\r\n"),
       false,
       "/VCALENDAR/VEVENT/SUMMARY[@X-A=\"1\"]... No tag matched",
       {},
       true},
      {"target may carry more parameters",
       Event("SUMMARY;X-A=1:Review\r\n"),
       Event("SUMMARY;LANGUAGE=de;X-A=1:Review\r\n"),
       true,
       "",
       {},
       true},
      {"attributes are checked before the value",
       Event("SUMMARY;X-A=2:Budget\r\n"),
       Event("SUMMARY;X-A=1:Review\r\n"),
       false,
       "/VCALENDAR/VEVENT/SUMMARY[@X-A=\"2\"]... No tag matched",
       {},
       true},
      // Values that a path condition could not carry still match themselves.
      {"parameter value with markup and brackets",
       Event("SUMMARY;X-P=a]/b&c<d:Review\r\n"),
       Event("SUMMARY;X-P=a]/b&c<d:Review\r\n"),
       true,
       "",
       {},
       true},
      // Every event of a calendar is searched, also for parameters.
      {"parameters of a second event",
       Event(
           "SUMMARY;LANGUAGE=en:One\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nSUMMARY;LANGUAGE=de:Two\r\n"),
       Event(
           "SUMMARY;LANGUAGE=en:One\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nSUMMARY;LANGUAGE=de:Two\r\n"),
       true,
       "",
       {},
       true},
      {"empty pattern", "", Event(full), true, ""},
      {"empty target", Event(summary), "", false,
       "/VCALENDAR/PRODID: -//quill//test//EN... No children found"},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs new parameters: ignored entries would pile up otherwise, and a successful
    // match leaves the Message of an earlier failure in place.
    TCompareVersitParams params;
    for (const char* path : c.ignored_paths) params.IgnoredPaths.Add(path);
    for (const char* name : c.ignored_attributes) params.IgnoredAttributes.Add(name);
    params.CompareAttributes = c.compare_attributes;
    // The whole message is compared as well as the result, which fixes the element the search
    // stops at and not just the fact that it failed.
    EXPECT_EQ(MatchVersit(c.pattern, c.target, params), c.result);
    EXPECT_EQ(params.Message, c.message);
  }
}

TEST(VersitCompare, MessageOutlivesALaterMatch) {
  TCompareVersitParams params;
  ASSERT_FALSE(MatchVersit(Event("SUMMARY:A\r\n"), Event("SUMMARY:B\r\n"), params));
  const std::string message = params.Message;
  EXPECT_TRUE(MatchVersit(Event("SUMMARY:A\r\n"), Event("SUMMARY:A\r\n"), params));
  // A match that succeeds does not clear Message, so the text means something only after a result
  // of false. The next failure overwrites it.
  EXPECT_EQ(params.Message, message);
  EXPECT_FALSE(MatchVersit(Event("SUMMARY:C\r\n"), Event("SUMMARY:B\r\n"), params));
  EXPECT_EQ(params.Message, "/VCALENDAR/VEVENT/SUMMARY: C - B... No value matched");
}

// Elements nested Depth deep, the innermost holding Text.
std::string Nested(int Depth, const std::string& Text) {
  // Nested(2, "v") gives <E><E>v</E></E>. The element at level Depth is the only one that holds
  // text.
  std::string open, close;
  for (int i = 0; i < Depth; ++i) {
    open += "<E>";
    close += "</E>";
  }
  return open + Text + close;
}

// The path of the element at level Depth in such a document: PathOf(2) is /E/E. The messages
// expected at the nesting bound are built with it.
std::string PathOf(int Depth) {
  std::string path;
  for (int i = 0; i < Depth; ++i) path += "/E";
  return path;
}

TEST(VersitCompare, MatchXMLCases) {
  struct Case {
    const char* name;
    std::string path;
    std::string pattern;
    std::string target;
    bool result;
    std::string message;
    bool compare_attributes = false;
  };
  // The second event holds an escaped ampersand, so the rows can tell a comparison of decoded
  // texts from one of the raw markup. It also makes the search go past the first event.
  const std::string calendar =
      "<VCALENDAR><VEVENT><SUMMARY>One</SUMMARY></VEVENT>"
      "<VEVENT><SUMMARY>Two &amp; more</SUMMARY></VEVENT></VCALENDAR>";
  // In the rows past the bound both sides are equal and the result is still false. The element at
  // level 33 then holds a child instead of text, so it is reported by its path with an empty text,
  // whether the document goes one level deeper or hundreds.
  const Case cases[] = {
      // Below a given path the pattern's elements are looked up there.
      {"below a path", "/VCALENDAR", "<VEVENT><SUMMARY>Two &amp; more</SUMMARY></VEVENT>", calendar,
       true, ""},
      {"below a path, missing", "/VCALENDAR", "<VTODO><SUMMARY>One</SUMMARY></VTODO>", calendar,
       false, "/VCALENDAR/VTODO/SUMMARY: One... No children found"},
      {"decoded texts compared", "",
       "<VCALENDAR><VEVENT><SUMMARY>Two &#38; more</SUMMARY>"
       "</VEVENT></VCALENDAR>",
       calendar, true, ""},
      {"an empty leaf needs an empty element", "",
       "<VCALENDAR><VEVENT><SUMMARY/></VEVENT></VCALENDAR>", calendar, false,
       "/VCALENDAR/VEVENT/SUMMARY:  - Two & more... No value matched"},
      // Text between the pattern's elements names no path.
      {"mixed content", "", "<VCALENDAR>a<VEVENT><SUMMARY>One</SUMMARY></VEVENT>b</VCALENDAR>",
       calendar, true, ""},
      // Attributes of elements with children count too.
      {"attribute of an object element", "", "<R a=\"1\"><V>x</V></R>", "<R a=\"2\"><V>x</V></R>",
       false, "/R[@a=\"1\"]... No tag matched", true},
      {"attribute decoded on both sides", "", "<R a=\"&#38;\"><V>x</V></R>",
       "<R a=\"&amp;\"><V>x</V></R>", true, "", true},
      // The nesting bound: leaves at depth 33 are compared, an element with
      // children there is not entered.
      {"leaf at the deepest compared level", "", Nested(33, "v"), Nested(33, "v"), true, ""},
      {"leaf at the deepest level differs", "", Nested(33, "v"), Nested(33, "w"), false,
       PathOf(33) + ": v - w... No value matched"},
      {"one level past the bound", "", Nested(34, "v"), Nested(34, "v"), false,
       PathOf(33) + ": ... No children found"},
      {"far past the bound", "", Nested(900, "v"), Nested(900, "v"), false,
       PathOf(33) + ": ... No children found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const streams::TXMLObject pattern(c.pattern);
    const streams::TXMLObject target(c.target);
    TCompareVersitParams params;
    params.CompareAttributes = c.compare_attributes;
    // MatchXML takes the target before the pattern, the other way round from MatchVersit. Swapping
    // them would turn a subset into a superset and reverse the two values in the message.
    EXPECT_EQ(MatchXML(c.path, target, pattern, params), c.result);
    EXPECT_EQ(params.Message, c.message);
  }
}

// The generic form of the deepest nesting the codec reads matches itself.
TEST(VersitCompare, DeepestCodecNestingMatchesItself) {
  std::string text;
  // Each level has a property of its own next to the nested block, so values are compared at each
  // depth. The innermost P lies one level below the last object, and the comparison has to reach
  // that far.
  for (int i = 0; i < TVersitParser::MaxNestingDepth; ++i) text += "BEGIN:X\r\nP:v\r\n";
  for (int i = 0; i < TVersitParser::MaxNestingDepth; ++i) text += "END:X\r\n";
  TCompareVersitParams params;
  EXPECT_TRUE(MatchVersit(text, text, params)) << params.Message;
  std::string changed = text;
  // The BEGIN and P lines all come before the END lines, so the last "P:v" in the text is the one
  // in the innermost block.
  changed.replace(changed.rfind("P:v"), 3, "P:w");
  // The changed text is the pattern, hence "w - v" in the message below: the pattern's value comes
  // first, then the target's.
  EXPECT_FALSE(MatchVersit(changed, text, params));
  std::string path;
  for (int i = 0; i < TVersitParser::MaxNestingDepth; ++i) path += "/X";
  EXPECT_EQ(params.Message, path + "/P: w - v... No value matched");
}

TEST(VersitCompare, ComparerClassForwards) {
  // The class has no usable default constructor; it is a holder of static functions, called here
  // through its name.
  static_assert(!std::is_default_constructible_v<TVersitComparer>);
  TCompareVersitParams params;
  EXPECT_FALSE(
      TVersitComparer::MatchVersit(Event("SUMMARY:A\r\n"), Event("SUMMARY:B\r\n"), params));
  EXPECT_EQ(params.Message, "/VCALENDAR/VEVENT/SUMMARY: A - B... No value matched");
  const streams::TXMLObject target("<R><V>1</V></R>");
  const streams::TXMLObject pattern("<R><V>2</V></R>");
  EXPECT_FALSE(TVersitComparer::MatchXML("", target, pattern, params));
  EXPECT_EQ(params.Message, "/R/V: 2 - 1... No value matched");
  // A document is a subset of itself, so passing the same object on both sides has to succeed.
  EXPECT_TRUE(TVersitComparer::MatchXML("", target, target, params));
}

// --- vcard-temp

// One line per element of an XML document: its path, "=" and its text when
// it has no children; the path carries the element's position among its
// same-named siblings ("/vCard/TEL[2]/NUMBER").
void Describe(const streams::TXMLObject& Node, const std::string& Path,
              std::vector<std::string>& Lines) {
  std::vector<std::string> seen;
  for (const streams::TXMLObject* child : Node.Children()) {
    int index = 1;
    // Counts the earlier siblings of the same name, starting at 1: the second TEL becomes TEL[2]
    // even if other elements stand between the two. Lines from two documents can therefore be
    // compared without regard to how differently named elements are interleaved.
    for (const std::string& name : seen) index += name == child->Name();
    seen.push_back(child->Name());
    const std::string path = Path + "/" + child->Name() + "[" + std::to_string(index) + "]";
    // An element without children gets an '=' even when it has no text, so an empty FN reads
    // "/vCard[1]/FN[1]=". An element with children gives a line without '='. The checks below rely
    // on this difference.
    if (child->ChildCount() == 0) {
      Lines.push_back(path + "=" + child->GetText());
    } else {
      Lines.push_back(path);
      Describe(*child, path, Lines);
    }
  }
}

std::vector<std::string> Describe(std::string_view Xml) {
  std::vector<std::string> lines;
  // The parsed object is a holder above the root element, which is why the paths start with the
  // root's own name, as in /vCard[1]. The temporary lives until the call has returned.
  Describe(streams::TXMLObject(Xml), "", lines);
  return lines;
}

class VersitVCardTemp : public ::testing::Test {
 protected:
  // A new card for each test. Tests that go through several cases replace it themselves at the
  // start of each case.
  void SetUp() override { card_ = core::MakeRef<TvCard>(); }
  // All documents a test has written are checked together at its end, so a test only has to go
  // through Write to have its output covered.
  void TearDown() override { xmlitemtest::ExpectWellFormed(written_); }
  // The wrapped document; the unwrapped form is checked to be its content.
  std::string Write() {
    const std::string wrapped = VCardToVCardTemp(*card_, true);
    const std::string bare = VCardToVCardTemp(*card_, false);
    written_.push_back(wrapped);
    // The unwrapped form has several top-level elements and is no document by itself, so it gets a
    // root element before it is kept for the check in TearDown.
    written_.push_back("<vCard xmlns=\"vcard-temp\">" + bare + "</vCard>");
    std::vector<std::string> inner = Describe("<vCard>" + bare + "</vCard>");
    // The two forms are compared through their descriptions, which hold names, positions and texts
    // but no attributes. The missing xmlns on the hand-made root therefore makes no difference.
    EXPECT_EQ(inner, Describe(wrapped));
    return wrapped;
  }
  core::Ref<TvCard> card_;
  std::vector<std::string> written_;
};

TEST_F(VersitVCardTemp, EmptyCardDocument) {
  // The elements here are written even without content, and an unset classification comes out as
  // PUBLIC. Repeated or optional ones such as TEL, EMAIL, ADR and PHOTO are left out entirely
  // while the card has none.
  EXPECT_EQ(Write(),
            "<vCard xmlns=\"vcard-temp\">\r\n"
            "  <FN/>\r\n"
            "  <N>\r\n"
            "    <FAMILY/>\r\n"
            "    <GIVEN/>\r\n"
            "    <MIDDLE/>\r\n"
            "    <PREFIX/>\r\n"
            "    <SUFFIX/>\r\n"
            "  </N>\r\n"
            "  <NICKNAME/>\r\n"
            "  <ORG>\r\n"
            "    <ORGNAME/>\r\n"
            "    <ORGUNIT/>\r\n"
            "  </ORG>\r\n"
            "  <TITLE/>\r\n"
            "  <ROLE/>\r\n"
            "  <DESC/>\r\n"
            "  <MAILER/>\r\n"
            "  <CLASS>PUBLIC</CLASS>\r\n"
            "</vCard>\r\n");
  // The eight characters are <FN/>, CRLF and the '<' of the next element. Without the wrapper the
  // elements start at the left margin instead of two blanks in.
  EXPECT_EQ(VCardToVCardTemp(*card_, false).substr(0, 8), "<FN/>\r\n<");
}

// The example vCard of the vcard-temp protocol document, typed in as
// fields; every element it shows must be ours at the same place among its
// same-named siblings. Elements it leaves out that we always write (empty
// name parts, MAILER, CLASS, empty address parts) may be there too.
TEST_F(VersitVCardTemp, ProtocolExample) {
  card_->FormattedName = "Peter Saint-Andre";
  card_->Name->FamilyName = "Saint-Andre";
  card_->Name->GivenName = "Peter";
  card_->NickName = "stpeter";
  card_->AddURL("http://www.xmpp.org/xsf/people/stpeter.shtml", vuNone);
  card_->Birthday = sys::EncodeDate(1966, 8, 6);
  card_->Organization->Name = "XMPP Standards Foundation";
  card_->Organization->Title = "Executive Director";
  card_->Organization->Role = "Patron Saint";
  struct Phone {
    const char* number;
    TVersitPhone where, what;
  };
  // The order matters, since the third phone added becomes TEL[3] and is compared with the third
  // TEL of the example. Phones with an empty number are still written, with an empty NUMBER
  // element.
  for (const Phone& p : {Phone{"303-308-3282", vpWORK, vpVOICE}, Phone{"", vpWORK, vpFAX},
                         Phone{"", vpWORK, vpMSG}, Phone{"303-555-1212", vpHOME, vpVOICE},
                         Phone{"", vpHOME, vpFAX}, Phone{"", vpHOME, vpMSG}}) {
    // The place is given on creation and the kind is added to it, so each phone carries two types,
    // for example WORK and VOICE.
    card_->AddPhone(p.number, p.where)->SetType(p.what, true);
  }
  // GetAddress adds the address if the card does not have it yet. Work is asked for first so that
  // it becomes ADR[1], as in the example.
  TvCardAddress* work = card_->GetAddress(vcWORK);
  work->ExtendedAddress = "Suite 600";
  work->Street = "1899 Wynkoop Street";
  work->Locality = "Denver";
  work->Region = "CO";
  work->PostalCode = "80202";
  work->Country = "USA";
  TvCardAddress* home = card_->GetAddress(vcHOME);
  home->Locality = "Denver";
  home->Region = "CO";
  home->PostalCode = "80209";
  home->Country = "USA";
  card_->AddEmail("stpeter@jabber.org", veINTERNET)->SetType(vePREF, true);
  card_->Description =
      "More information about me is located on my personal website: http://www.saint-andre.com/";

  const std::string example =
      "<vCard xmlns='vcard-temp'>"
      "<FN>Peter Saint-Andre</FN>"
      "<N><FAMILY>Saint-Andre</FAMILY><GIVEN>Peter</GIVEN><MIDDLE/></N>"
      "<NICKNAME>stpeter</NICKNAME>"
      "<URL>http://www.xmpp.org/xsf/people/stpeter.shtml</URL>"
      "<BDAY>1966-08-06</BDAY>"
      "<ORG><ORGNAME>XMPP Standards Foundation</ORGNAME><ORGUNIT/></ORG>"
      "<TITLE>Executive Director</TITLE>"
      "<ROLE>Patron Saint</ROLE>"
      "<TEL><WORK/><VOICE/><NUMBER>303-308-3282</NUMBER></TEL>"
      "<TEL><WORK/><FAX/><NUMBER/></TEL>"
      "<TEL><WORK/><MSG/><NUMBER/></TEL>"
      "<ADR><WORK/><EXTADD>Suite 600</EXTADD><STREET>1899 Wynkoop Street</STREET>"
      "<LOCALITY>Denver</LOCALITY><REGION>CO</REGION><PCODE>80202</PCODE><CTRY>USA</CTRY></ADR>"
      "<TEL><HOME/><VOICE/><NUMBER>303-555-1212</NUMBER></TEL>"
      "<TEL><HOME/><FAX/><NUMBER/></TEL>"
      "<TEL><HOME/><MSG/><NUMBER/></TEL>"
      "<ADR><HOME/><EXTADD/><STREET/><LOCALITY>Denver</LOCALITY><REGION>CO</REGION>"
      "<PCODE>80209</PCODE><CTRY>USA</CTRY></ADR>"
      "<EMAIL><INTERNET/><PREF/><USERID>stpeter@jabber.org</USERID></EMAIL>"
      "<DESC>More information about me is located on my personal website: "
      "http://www.saint-andre.com/</DESC>"
      "</vCard>";
  const std::vector<std::string> ours = Describe(Write());
  // Looks up each line of the example among ours instead of comparing the lists as a whole,
  // because the example mixes ADR between its TEL elements and leaves out some elements that we
  // write.
  for (const std::string& line : Describe(example)) {
    EXPECT_NE(std::find(ours.begin(), ours.end(), line), ours.end()) << line;
  }
  // Nothing of ours beyond the example but empty elements and CLASS.
  const std::vector<std::string> theirs = Describe(example);
  for (const std::string& line : ours) {
    if (std::find(theirs.begin(), theirs.end(), line) != theirs.end()) continue;
    // A line ending in '=' is an element without text, and a line with no '=' at all is one that
    // only holds children. Neither adds information to what the example says.
    const bool empty_leaf = line.back() == '=' || line.find('=') == std::string::npos;
    EXPECT_TRUE(empty_leaf || line == "/vCard[1]/CLASS[1]=PUBLIC") << line;
  }
}

TEST_F(VersitVCardTemp, FieldsAndConditions) {
  struct Case {
    const char* name;
    // A plain function pointer, so the functions in the table cannot capture anything. Data they
    // share has to be static, like photo_bytes below.
    void (*fill)(TvCard&);
    std::vector<std::string> present;  // Describe lines that must be there
    std::vector<std::string> absent;   // path prefixes that must not
  };
  // 200 bytes give 268 Base64 characters, long enough for an encoder that wraps its lines to do
  // so. The expected BINVAL has no breaks.
  static const std::string photo_bytes(200, '\x89');
  // Some rows depend on small details. The categories "a,, b ," give four keywords, the second and
  // the last empty and the third with its blanks. The floating birthday is a negative date value.
  // The binary key passes its length of 5 explicitly, because its fourth byte is zero and would
  // end the literal early.
  const Case cases[] = {
      {"binary photo, no line breaks",
       [](TvCard& c) {
         c.Photo->SetValue(photo_bytes);
         c.Photo->ValueType = vtBinary;
         c.Photo->MimeType = "image/png";
       },
       {"/vCard[1]/PHOTO[1]/TYPE[1]=image/png",
        "/vCard[1]/PHOTO[1]/BINVAL[1]=" + core::EncodeBase64(photo_bytes)},
       {"/vCard[1]/PHOTO[1]/EXTVAL"}},
      // A photo given by URI is its reference, not the Base64 of the URI.
      {"photo by URI",
       [](TvCard& c) {
         c.Photo->SetValue("http://example.org/me.jpg");
         c.Photo->ValueType = vtURL;
       },
       {"/vCard[1]/PHOTO[1]/EXTVAL[1]=http://example.org/me.jpg"},
       {"/vCard[1]/PHOTO[1]/BINVAL", "/vCard[1]/PHOTO[1]/TYPE"}},
      {"no photo, no logo, no birthday",
       [](TvCard&) {},
       {},
       {"/vCard[1]/PHOTO", "/vCard[1]/LOGO", "/vCard[1]/BDAY", "/vCard[1]/CATEGORIES",
        "/vCard[1]/GEO", "/vCard[1]/KEY", "/vCard[1]/URL", "/vCard[1]/TEL", "/vCard[1]/EMAIL",
        "/vCard[1]/ADR"}},
      {"logo",
       [](TvCard& c) {
         c.Organization->Logo->SetValue("GIF89a");
         c.Organization->Logo->ValueType = vtBinary;
         c.Organization->Logo->MimeType = "image/gif";
       },
       {"/vCard[1]/LOGO[1]/TYPE[1]=image/gif", "/vCard[1]/LOGO[1]/BINVAL[1]=R0lGODlh"},
       {}},
      // A date without time of day carries the floating mark.
      {"floating birthday",
       [](TvCard& c) { c.Birthday = -sys::EncodeDate(2001, 12, 31); },
       {"/vCard[1]/BDAY[1]=2001-12-31"},
       {}},
      {"categories, items kept as they are",
       [](TvCard& c) { c.Categories = "a,, b ,"; },
       {"/vCard[1]/CATEGORIES[1]/KEYWORD[1]=a", "/vCard[1]/CATEGORIES[1]/KEYWORD[2]=",
        "/vCard[1]/CATEGORIES[1]/KEYWORD[3]= b ", "/vCard[1]/CATEGORIES[1]/KEYWORD[4]="},
       {"/vCard[1]/CATEGORIES[1]/KEYWORD[5]"}},
      {"text key",
       [](TvCard& c) { c.Key = "-----BEGIN PGP-----"; },
       {"/vCard[1]/KEY[1]/CRED[1]=-----BEGIN PGP-----"},
       {}},
      // Key bytes that XML cannot carry go as Base64.
      {"binary key",
       [](TvCard& c) { c.Key = std::string("\x30\x82\x01\x00\xFF", 5); },
       {"/vCard[1]/KEY[1]/CRED[1]=" + core::EncodeBase64(std::string("\x30\x82\x01\x00\xFF", 5))},
       {}},
      {"private",
       [](TvCard& c) { c.Classification = vcPrivate; },
       {"/vCard[1]/CLASS[1]=PRIVATE"},
       {}},
      {"confidential",
       [](TvCard& c) { c.Classification = vcConfidential; },
       {"/vCard[1]/CLASS[1]=CONFIDENTIAL"},
       {}},
      // Types in type order, whatever order they were set in; vpNone writes
      // nothing.
      {"phone types",
       [](TvCard& c) {
         // The phone is created with one type and gets two more, so a single TEL has to carry the
         // elements PREF, CELL and X-ASSISTANT side by side.
         TvCardPhone* p = c.AddPhone("1", vpXASSISTANT);
         p->SetType(vpCELL, true);
         p->SetType(vpPREF, true);
         c.AddPhone("2", vpNone);
       },
       {"/vCard[1]/TEL[1]/PREF[1]=", "/vCard[1]/TEL[1]/CELL[1]=",
        "/vCard[1]/TEL[1]/X-ASSISTANT[1]=", "/vCard[1]/TEL[1]/NUMBER[1]=1",
        "/vCard[1]/TEL[2]/NUMBER[1]=2"},
       {"/vCard[1]/TEL[2]/PREF", "/vCard[1]/TEL[1]/HOME"}},
      {"mail types",
       [](TvCard& c) { c.AddEmail("a@b", veX400)->SetType(veAppleLink, true); },
       {"/vCard[1]/EMAIL[1]/AppleLink[1]=", "/vCard[1]/EMAIL[1]/X400[1]=",
        "/vCard[1]/EMAIL[1]/USERID[1]=a@b"},
       {"/vCard[1]/EMAIL[1]/INTERNET"}},
      {"address parts",
       [](TvCard& c) {
         TvCardAddress* a = c.GetAddress(vcPOSTAL);
         // Adds a second type to the address; DOM and POSTAL both have to appear in the same ADR
         // element.
         a->SetType(vcDOM, true);
         a->POBox = "PO 1";
         a->ExtendedAddress = "Apt 2";
         a->Street = "3 Main St";
         a->Locality = "Town";
         a->Region = "RG";
         a->PostalCode = "12345";
         a->Country = "Land";
       },
       {"/vCard[1]/ADR[1]/DOM[1]=", "/vCard[1]/ADR[1]/POSTAL[1]=", "/vCard[1]/ADR[1]/POBOX[1]=PO 1",
        "/vCard[1]/ADR[1]/EXTADD[1]=Apt 2", "/vCard[1]/ADR[1]/STREET[1]=3 Main St",
        "/vCard[1]/ADR[1]/LOCALITY[1]=Town", "/vCard[1]/ADR[1]/REGION[1]=RG",
        "/vCard[1]/ADR[1]/PCODE[1]=12345", "/vCard[1]/ADR[1]/CTRY[1]=Land"},
       {}},
      {"markup in texts",
       [](TvCard& c) {
         // Describe returns decoded text, so the expected lines show the characters unescaped.
         // That the written form escapes them properly is covered by the check in TearDown.
         c.FormattedName = "A <b> & \"c\"";
         c.Mailer = "m'1";
       },
       {"/vCard[1]/FN[1]=A <b> & \"c\"", "/vCard[1]/MAILER[1]=m'1"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a new card the fields of earlier rows would remain, and the lists of absent elements
    // would fail. The documents already written are kept for the final check.
    card_ = core::MakeRef<TvCard>();
    c.fill(*card_);
    const std::vector<std::string> lines = Describe(Write());
    for (const std::string& line : c.present) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
    for (const std::string& prefix : c.absent) {
      // rfind with position 0 can only match at the start of the line, so a result other than 0
      // means that the line does not begin with the prefix. A prefix without an index, such as
      // /vCard[1]/TEL, covers all elements whose names start that way.
      for (const std::string& line : lines) EXPECT_NE(line.rfind(prefix, 0), 0u) << line;
    }
  }
}

// The elements in the written order, whatever order the fields were set in.
TEST_F(VersitVCardTemp, ElementOrder) {
  // The fields are set roughly from the last element to the first, so a writer that followed the
  // order of the calls would fail here.
  card_->AddEmail("a@b", veINTERNET);
  card_->AddPhone("1", vpHOME);
  card_->GetAddress(vcHOME);
  card_->Key = "k";
  card_->Geo = "1;2";
  card_->Categories = "c";
  card_->Birthday = sys::EncodeDate(2000, 1, 2);
  card_->AddURL("http://u", vuNone);
  card_->Photo->SetValue("p");
  card_->Photo->ValueType = vtBinary;
  card_->Organization->Logo->SetValue("l");
  card_->Organization->Logo->ValueType = vtBinary;
  std::vector<std::string> order;
  const streams::TXMLObject document(Write());
  // FirstChild is the vCard element itself, and its children are the top-level elements in
  // document order. Describe would not show this order as directly, since it also lists nested
  // elements.
  for (const streams::TXMLObject* child : document.FirstChild()->Children()) {
    order.push_back(child->Name());
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"FN", "N", "PHOTO", "NICKNAME", "URL", "BDAY", "ORG", "TITLE",
                                      "ROLE", "CATEGORIES", "LOGO", "DESC", "MAILER", "GEO", "KEY",
                                      "CLASS", "TEL", "EMAIL", "ADR"}));
}

TEST_F(VersitVCardTemp, GeoForms) {
  struct Case {
    const char* geo;
    const char* lat;
    const char* lng;
  };
  // A plain pair is cut at its ';' and the blanks around both halves are dropped. In a geo: URI
  // the ';' starts parameters instead, so these go first, then the rest is cut at the commas and a
  // third coordinate is left out: "48.2010,16.3695,183;crs=wgs84;u=40" keeps the first two
  // numbers.
  const Case cases[] = {
      {"37.386013;-122.082932", "37.386013", "-122.082932"},
      {" 37.386013 ; -122.082932 ", "37.386013", "-122.082932"},
      {"12.5", "12.5", ""},
      // Only a "geo:" URI is split at its comma.
      {"1.5,2.5", "1.5,2.5", ""},
      {"geo:37.386013,-122.082932", "37.386013", "-122.082932"},
      {"GEO:37.386013,-122.082932", "37.386013", "-122.082932"},
      {"geo:48.2010,16.3695;u=35", "48.2010", "16.3695"},
      {"geo:48.2010,16.3695,183;crs=wgs84;u=40", "48.2010", "16.3695"},
      {"geo: 1 , 2 ", "1", "2"},
      {"geo:48.2", "48.2", ""},
      {"geo:48.2;u=5", "48.2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.geo);
    card_ = core::MakeRef<TvCard>();
    card_->Geo = c.geo;
    const std::vector<std::string> lines = Describe(Write());
    // Compares whole lines, so 48.2 does not pass for 48.2010, and digits have to come out exactly
    // as they were given.
    const auto has = [&](const std::string& line) {
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has(std::string("/vCard[1]/GEO[1]/LAT[1]=") + c.lat));
    // With an empty expected longitude the line ends in '='. The LNG element therefore has to be
    // there without text and may not simply be missing.
    EXPECT_TRUE(has(std::string("/vCard[1]/GEO[1]/LNG[1]=") + c.lng));
  }
}

// Cards read from vCard text: the reader's fields reach the vcard-temp form
// (a "geo:" URI kept by a 4.0 card is split, a photo by URI stays a
// reference, Base64 content is written again as BINVAL).
TEST_F(VersitVCardTemp, CardsReadFromText) {
  struct Case {
    const char* name;
    // Each row brings its own VERSION line, because the reader handles some properties by version,
    // and ends each line with CRLF so that END:VCARD starts on a new line.
    std::string lines;  // inside BEGIN:VCARD ... END:VCARD
    std::vector<std::string> present;
  };
  // The N value lists family, given, middle, prefix and suffix in that order, so
  // "Lee;Ann;B.;Dr.;Jr." has to spread over five elements. The inline images are decoded on
  // reading and encoded again on writing, and the same Base64 text has to come out.
  const Case cases[] = {
      {"4.0 geo URI",
       "VERSION:4.0\r\nFN:A\r\nGEO:geo:37.386013,-122.082932\r\n",
       {"/vCard[1]/GEO[1]/LAT[1]=37.386013", "/vCard[1]/GEO[1]/LNG[1]=-122.082932"}},
      {"3.0 geo pair",
       "VERSION:3.0\r\nFN:A\r\nGEO:37.386013;-122.082932\r\n",
       {"/vCard[1]/GEO[1]/LAT[1]=37.386013", "/vCard[1]/GEO[1]/LNG[1]=-122.082932"}},
      {"photo by URI",
       "VERSION:3.0\r\nFN:A\r\nPHOTO;VALUE=uri:http://example.org/a.jpg\r\n",
       {"/vCard[1]/PHOTO[1]/EXTVAL[1]=http://example.org/a.jpg"}},
      {"inline photo and logo",
       "VERSION:3.0\r\nFN:A\r\nPHOTO;ENCODING=b;TYPE=GIF:R0lGODlh\r\n"
       "LOGO;ENCODING=b;TYPE=PNG:iVBORw0KGgo=\r\n",
       {"/vCard[1]/PHOTO[1]/BINVAL[1]=R0lGODlh", "/vCard[1]/LOGO[1]/BINVAL[1]=iVBORw0KGgo="}},
      {"names, dates and lists",
       "VERSION:3.0\r\nFN:Ann Lee\r\nN:Lee;Ann;B.;Dr.;Jr.\r\nBDAY:1970-02-03\r\n"
       "CATEGORIES:work,golf\r\nNOTE:Hi\r\nCLASS:CONFIDENTIAL\r\n"
       "EMAIL;TYPE=INTERNET:ann@example.org\r\nTEL;TYPE=CELL:555\r\n",
       {"/vCard[1]/FN[1]=Ann Lee", "/vCard[1]/N[1]/FAMILY[1]=Lee", "/vCard[1]/N[1]/GIVEN[1]=Ann",
        "/vCard[1]/N[1]/MIDDLE[1]=B.", "/vCard[1]/N[1]/PREFIX[1]=Dr.",
        "/vCard[1]/N[1]/SUFFIX[1]=Jr.", "/vCard[1]/BDAY[1]=1970-02-03",
        "/vCard[1]/CATEGORIES[1]/KEYWORD[2]=golf", "/vCard[1]/DESC[1]=Hi",
        "/vCard[1]/CLASS[1]=CONFIDENTIAL",
        "/vCard[1]/EMAIL[1]/INTERNET[1]=", "/vCard[1]/EMAIL[1]/USERID[1]=ann@example.org",
        "/vCard[1]/TEL[1]/CELL[1]=", "/vCard[1]/TEL[1]/NUMBER[1]=555"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    card_ = core::MakeRef<TvCard>();
    // Loading goes through the typed card object, so what is checked afterwards has passed from
    // text into fields and from the fields into XML.
    card_->LoadFromString("BEGIN:VCARD\r\n" + c.lines + "END:VCARD\r\n");
    const std::vector<std::string> lines = Describe(Write());
    for (const std::string& line : c.present) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
  }
}

}  // namespace
