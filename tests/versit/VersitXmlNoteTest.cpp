// Notes in the XML item form (EAS and SIF, the event and task shapes) and in
// the document form, both ways, and the kind of an item text. Every
// document written is checked with xmllint.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Base64.h"
#include "streams/XMLObject.h"
#include "tests/versit/VersitXmlTestSupport.h"
#include "versit/VersitConvertUnit.h"
#include "versit/VersitUnit.h"

namespace {

using namespace versit;
using xmlitemtest::At;

// Converts notes to XML and back and compares the result with exact text, single elements or the
// fields read back. The clock is pinned to FixedNow for each test, because the event shape takes
// its dates from the current day. SampleNote supplies the common input, Keep collects each
// document a test writes, and TearDown hands the collection to xmllint once the test body has
// finished. Two reading calls are used: one returns vNote text that must be loaded into a note,
// the other fills a note the caller passes, and they differ in some rules.
core::TDateTime FixedNow() {
  return At(2026, 6, 1, 12, 30);
}

class VersitXmlNotes : public ::testing::Test {
 protected:
  void SetUp() override { SetVersitClock(&FixedNow); }
  void TearDown() override {
    // The clock is process-wide, so it is put back before the xmllint run. That helper may skip
    // when the tool is missing, but the expectations in the test body have run by then.
    SetVersitClock(nullptr);
    xmlitemtest::ExpectWellFormed(written_);
  }

  // Every document a test writes goes through xmllint at its end.
  std::string Keep(std::string Document) {
    // The text is returned unchanged, so a call can be wrapped directly inside an expectation and
    // still be recorded for the check in TearDown.
    written_.push_back(Document);
    return Document;
  }

  // The texts hold a quote, an ampersand, angle brackets, an apostrophe and a CRLF, so every
  // escaping rule shows in the output. Created, HTMLDescription and the attachments stay unset;
  // tests that need them set them themselves.
  static core::Ref<TvNote> SampleNote() {
    auto note = core::MakeRef<TvNote>();
    note->Summary = "Shopping \"list\"";
    note->Description = "Milk & <eggs>\r\nIt's done";
    note->Categories = "Home, Errands";
    note->Classification = vcConfidential;
    note->LastModified = At(2026, 5, 20, 8, 15, 30);
    note->UID = "uid-1";
    return note;
  }

  // Path begins with the root element, as in "ApplicationData/Cal:UID". The value comes back with
  // its entities decoded, so it can be compared with the note's raw field. Each call parses the
  // document again.
  static std::string Value(const std::string& Xml, const std::string& Path) {
    streams::TXMLObject doc(Xml);
    return doc.GetPathValue(Path);
  }

 private:
  std::vector<std::string> written_;
};

TEST_F(VersitXmlNotes, SifNote) {
  auto note = SampleNote();
  const std::string xml = Keep(VNoteToXML(*note, false, 0));
  // SIF escapes only the ampersand and angle brackets. Quotes, the apostrophe and the CRLF inside
  // the body stay literal, while the EAS form writes all of them as entities. Confidential becomes
  // 3.
  EXPECT_EQ(xml,
            "<note>\r\n"
            "  <Body>Milk &amp; &lt;eggs&gt;\r\nIt's done</Body>\r\n"
            "  <Categories>Home, Errands</Categories>\r\n"
            "  <Sensitivity>3</Sensitivity>\r\n"
            "  <Subject>Shopping \"list\"</Subject>\r\n"
            "</note>\r\n");
  // A fresh note is read into, so the equal fields below can only have come from the XML.
  // LastModified and UID are not compared, since the SIF text does not carry them.
  auto back = core::MakeRef<TvNote>();
  XMLToVNote(xml, false, 0, back.get());
  EXPECT_EQ(back->Summary, note->Summary);
  EXPECT_EQ(back->Description, note->Description);
  EXPECT_EQ(back->Categories, note->Categories);
  EXPECT_EQ(back->Classification, vcConfidential);
}

// A SIF note as a synchronisation client sends it (entities for quotes and
// line ends, an XML declaration).
TEST_F(VersitXmlNotes, SifNoteSample) {
  // SIFVersion, Color, Height and Width have no field checked here; they are present to show that
  // they do not disturb the reading of the others.
  const std::string sample =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<note><SIFVersion>1.1</SIFVersion><Subject>Call &quot;Bob&quot;</Subject>"
      "<Body>Call Bob&#13;&#10;about the &apos;offer&apos;</Body>"
      "<Categories>Business,Calls</Categories><Sensitivity>1</Sensitivity>"
      "<Color>2</Color><Height>200</Height><Width>300</Width></note>";
  // Without a note argument the result is vNote text, so the fields are checked after a second
  // step through LoadFromString. The text is printed if that step fails.
  const std::string vnote = XMLToVNote(sample, false, 0);
  auto note = core::MakeRef<TvNote>();
  ASSERT_TRUE(note->LoadFromString(vnote)) << vnote;
  EXPECT_EQ(note->Summary, "Call \"Bob\"");
  EXPECT_EQ(note->Description, "Call Bob\r\nabout the 'offer'");
  EXPECT_EQ(note->Categories, "Business,Calls");
  EXPECT_EQ(note->Classification, vcPublic);  // 1 reads as public
  EXPECT_EQ(GetXMLItemKind(sample, false), "note");
}

TEST_F(VersitXmlNotes, EasShapes) {
  auto note = SampleNote();
  // Plain note: message class and modification date, no sensitivity.
  EXPECT_EQ(Keep(VNoteToXML(*note, true, 0)),
            "<ApplicationData>\r\n"
            "  <Notes:MessageClass>IPM.StickyNote</Notes:MessageClass>\r\n"
            "  <Notes:LastModifiedDate>20260520T081530Z</Notes:LastModifiedDate>\r\n"
            "  <Notes:Body>Milk &amp; &lt;eggs&gt;&#13;&#10;It&apos;s done</Notes:Body>\r\n"
            "  <Notes:Categories>\r\n"
            "    <Category>Home</Category>\r\n"
            "    <Category>Errands</Category>\r\n"
            "  </Notes:Categories>\r\n"
            "  <Notes:Subject>Shopping &quot;list&quot;</Notes:Subject>\r\n"
            "</ApplicationData>\r\n");

  // Task shape.
  const std::string task = Keep(VNoteToXML(*note, true, xoNoteAsTask));
  EXPECT_EQ(Value(task, "ApplicationData/Tasks:Complete"), "0");
  EXPECT_EQ(Value(task, "ApplicationData/Tasks:Importance"), "1");
  EXPECT_EQ(Value(task, "ApplicationData/Tasks:ReminderSet"), "0");
  EXPECT_EQ(Value(task, "ApplicationData/Tasks:Sensitivity"), "3");
  // Value decodes &quot; again, so the subject equals the unescaped Summary.
  EXPECT_EQ(Value(task, "ApplicationData/Tasks:Subject"), note->Summary);
  // For EAS items the kind is the element prefix including its colon, in the spelling the document
  // uses.
  EXPECT_EQ(GetXMLItemKind(task, true), "Tasks:");

  // Event shape: an all-day event today (or a year later), a location "~"
  // without X-EVENT-LOCATION, the UID cut to 64 bytes unless the body
  // element is asked for.
  note->UID = std::string(100, 'u');
  // FixedNow is 2026-06-01 12:30; the time of day is dropped, so the event runs from midnight on 1
  // June to midnight on 2 June. xoEventNextYear moves both ends to 2027. The UID has 100 bytes, so
  // the last column shows whether the cut to 64 took place.
  const struct {
    uint32_t Options;
    const char* Start;
    const char* End;
    size_t UIDLength;
  } events[] = {
      {xoNoteAsEvent, "20260601T000000Z", "20260602T000000Z", 64},
      {xoNoteAsEvent | xoEventNextYear, "20270601T000000Z", "20270602T000000Z", 64},
      {xoNoteAsEvent | xoBodyElement, "20260601T000000Z", "20260602T000000Z", 100},
  };
  for (const auto& e : events) {
    SCOPED_TRACE(e.Options);
    const std::string xml = Keep(VNoteToXML(*note, true, e.Options));
    EXPECT_EQ(Value(xml, "ApplicationData/Cal:AllDayEvent"), "1");
    EXPECT_EQ(Value(xml, "ApplicationData/Cal:BusyStatus"), "1");
    // The stamp is the note's LastModified, 2026-05-20 08:15:30, and not the pinned clock.
    EXPECT_EQ(Value(xml, "ApplicationData/Cal:DTStamp"), "20260520T081530Z");
    EXPECT_EQ(Value(xml, "ApplicationData/Cal:Start"), e.Start);
    EXPECT_EQ(Value(xml, "ApplicationData/Cal:End"), e.End);
    EXPECT_EQ(Value(xml, "ApplicationData/Cal:Location"), "~");
    EXPECT_EQ(Value(xml, "ApplicationData/Cal:MeetingStatus"), "0");
    EXPECT_EQ(Value(xml, "ApplicationData/Cal:UID"), std::string(e.UIDLength, 'u'));
    EXPECT_EQ(Value(xml, "ApplicationData/Cal:Sensitivity"), "3");
    EXPECT_EQ(GetXMLItemKind(xml, true), "Cal:");
  }
  // A UID is never cut inside a character.
  note->UID = std::string(63, 'u') + "\xC3\xA9" + "tail";
  EXPECT_EQ(Value(Keep(VNoteToXML(*note, true, xoNoteAsEvent)), "ApplicationData/Cal:UID"),
            std::string(63, 'u'));

  // Unshaped: no prefixes, "UserIsCreator" from the caller's data.
  TReminderCallbackData data;
  data.UserIsCreator = true;
  // xoPlainItem wins over the event bit as far as prefixes go: the names come out bare and "Cal:"
  // appears nowhere.
  const std::string plain = Keep(VNoteToXML(*note, true, xoPlainItem | xoNoteAsEvent, &data));
  EXPECT_EQ(Value(plain, "ApplicationData/Subject"), note->Summary);
  EXPECT_EQ(Value(plain, "ApplicationData/Sensitivity"), "3");
  // True is written as -1 and false as 0. Without callback data the element is left out
  // altogether, as the last check of this test shows.
  EXPECT_EQ(Value(plain, "ApplicationData/UserIsCreator"), "-1");
  EXPECT_EQ(plain.find("Cal:"), std::string::npos);
  data.UserIsCreator = false;
  EXPECT_EQ(
      Value(Keep(VNoteToXML(*note, true, xoPlainItem, &data)), "ApplicationData/UserIsCreator"),
      "0");
  EXPECT_EQ(Keep(VNoteToXML(*note, true, xoPlainItem)).find("UserIsCreator"), std::string::npos);
}

TEST_F(VersitXmlNotes, BodyElement) {
  auto note = SampleNote();
  note->Description = "a < b";
  // An empty Data on a row with a Type means the exact HTML is not fixed and only its source text
  // is looked for. Empty text gives an empty body element in the plain case, but "<HTML></HTML>"
  // once xoHTMLBody is set.
  const struct {
    const char* Name;
    uint32_t Options;
    std::string Description, HTML;
    const char* Type;  // "" for an empty body element
    std::string Data;
  } cases[] = {
      {"plain text", xoBodyElement, "a < b", "", "1", "a < b"},
      {"HTML alternative", xoBodyElement | xoHTMLBody, "a < b", "<p>a &lt; b</p>", "2",
       "<p>a &lt; b</p>"},
      {"HTML made from the text", xoBodyElement | xoHTMLBody, "line", "", "2", ""},
      {"HTML of nothing", xoBodyElement | xoHTMLBody, "", "", "2", "<HTML></HTML>"},
      {"no body", xoBodyElement, "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    note->Description = c.Description;
    note->HTMLDescription = c.HTML;
    const std::string xml = Keep(VNoteToXML(*note, true, c.Options));
    streams::TXMLObject doc(xml);
    const streams::TXMLObject* item = doc.FirstChild();
    const streams::TXMLObject* body = item->FindChild("AirSyncBase:Body");
    // An assertion and not an expectation, because body is dereferenced in the lines that follow.
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(item->FindChild("Notes:Body"), nullptr);
    // An empty body element has no Type or Data and no native type beside it, so there is nothing
    // to read back and the row ends here.
    if (*c.Type == 0) {
      EXPECT_EQ(body->ChildCount(), 0);
      EXPECT_EQ(item->FindChild("AirSyncBase:NativeBodyType"), nullptr);
      continue;
    }
    // The native type is 2 in every row with content, even where the Type sent is 1 for plain
    // text.
    EXPECT_EQ(ItemValue(item, "AirSyncBase:NativeBodyType"), "2");
    EXPECT_EQ(ItemValue(body, "Type"), c.Type);
    const std::string data = ItemValue(body, "Data");
    if (!c.Data.empty()) {
      EXPECT_EQ(data, c.Data);
    } else {
      // The row with generated HTML lands here: the markup around the text is left open, but
      // "line" must survive in it.
      EXPECT_NE(data.find("line"), std::string::npos) << data;
    }
    // Read back from the body element.
    auto back = core::MakeRef<TvNote>();
    XMLToVNote(xml, true, xoBodyElement, back.get());
    // Type decides the target field: 2 fills HTMLDescription with the data, while 1 leaves it
    // empty and fills Description.
    EXPECT_EQ(back->HTMLDescription, std::string(c.Type) == "2" ? data : "");
    if (std::string(c.Type) == "1") {
      EXPECT_EQ(back->Description, c.Description);
    }
  }
  // With the bit, a missing body element empties the body.
  note->Description = "old";
  // Both fields start with old text, so finding them empty proves that the call cleared them and
  // did not merely skip them.
  note->HTMLDescription = "<p>old</p>";
  XMLToVNote("<ApplicationData><CompressedRTF>x</CompressedRTF></ApplicationData>", true,
             xoBodyElement, note.get());
  EXPECT_EQ(note->Description, "");
  EXPECT_EQ(note->HTMLDescription, "");
}

// A note as the EAS notes documentation shows it in a synchronisation
// response.
TEST_F(VersitXmlNotes, EasNoteExample) {
  // The prefixes are lower case here, and Type and Data carry a prefix as well, unlike in the
  // documents written above. Reading must accept both spellings.
  const std::string example =
      "<ApplicationData>\r\n"
      "  <airsyncbase:Body>\r\n"
      "    <airsyncbase:Type>1</airsyncbase:Type>\r\n"
      "    <airsyncbase:EstimatedDataSize>15</airsyncbase:EstimatedDataSize>\r\n"
      "    <airsyncbase:Data>Buy milk, eggs</airsyncbase:Data>\r\n"
      "  </airsyncbase:Body>\r\n"
      "  <notes:Subject>Grocery list</notes:Subject>\r\n"
      "  <notes:MessageClass>IPM.StickyNote</notes:MessageClass>\r\n"
      "  <notes:LastModifiedDate>2009-06-18T20:46:51.555Z</notes:LastModifiedDate>\r\n"
      "  <notes:Categories>\r\n"
      "    <notes:Category>Home</notes:Category>\r\n"
      "    <notes:Category>Shopping</notes:Category>\r\n"
      "  </notes:Categories>\r\n"
      "</ApplicationData>\r\n";
  auto note = core::MakeRef<TvNote>();
  XMLToVNote(example, true, xoBodyElement, note.get());
  EXPECT_EQ(note->Summary, "Grocery list");
  EXPECT_EQ(note->Description, "Buy milk, eggs");
  // Separate Category elements are joined with a bare comma, so "Home, Errands" written as EAS
  // elements would not come back with its blank.
  EXPECT_EQ(note->Categories, "Home,Shopping");
  // The example has no sensitivity element, and a new note then counts as public.
  EXPECT_EQ(note->Classification, vcPublic);
  EXPECT_EQ(GetXMLItemKind(example, true), "notes:");
}

TEST_F(VersitXmlNotes, ReadingRules) {
  // Event shape: the location without its "~" becomes X-EVENT-LOCATION and
  // is written with the note; "~" alone sets nothing.
  auto note = core::MakeRef<TvNote>();
  const std::string event =
      "<ApplicationData><Cal:Subject>S</Cal:Subject><Cal:Location>~Room 4; "
      "east</Cal:Location></ApplicationData>";
  // This call both fills the note and returns its vNote text. In that text the semicolon is
  // escaped with a backslash, while the XML written next shows it plain, with the "~" put back in
  // front.
  const std::string vnote = XMLToVNote(event, true, xoNoteAsEvent, note.get());
  EXPECT_NE(vnote.find("X-EVENT-LOCATION:Room 4\\; east\r\n"), std::string::npos) << vnote;
  EXPECT_NE(Keep(VNoteToXML(*note, true, xoNoteAsEvent)).find("<Cal:Location>~Room 4; east<"),
            std::string::npos);
  auto fresh = core::MakeRef<TvNote>();
  // Loading from the text carries Room 4 into a second note, so the next reading has an existing
  // location to leave alone. The bare element name and the root "A" are accepted as well.
  fresh->LoadFromString(vnote);
  XMLToVNote("<A><Location>~</Location></A>", true, xoNoteAsEvent, fresh.get());
  EXPECT_NE(fresh->SaveToString(true, false).find("X-EVENT-LOCATION:Room 4"), std::string::npos);
  XMLToVNote("<A><Location>~Hall</Location></A>", true, xoNoteAsEvent, fresh.get());
  const std::string moved = fresh->SaveToString(true, false);
  EXPECT_NE(moved.find("X-EVENT-LOCATION:Hall\r\n"), std::string::npos) << moved;
  // A new location replaces the old property; a second one added beside it would still contain
  // Room 4.
  EXPECT_EQ(moved.find("Room 4"), std::string::npos) << moved;
  // A line end in the location cannot start a property of its own.
  XMLToVNote("<A><Location>~x&#13;&#10;BEGIN:VCARD</Location></A>", true, xoNoteAsEvent,
             fresh.get());
  // The character references decode to a real CRLF. Written out raw, it would end the property
  // line and make BEGIN:VCARD a line of its own.
  EXPECT_EQ(fresh->SaveToString(true, false).find("\r\nBEGIN:VCARD"), std::string::npos);

  // Task shape: a new note's subject loses a leading "~"; a given one keeps
  // it.
  const std::string task = "<A><Tasks:Subject>~Todo</Tasks:Subject></A>";
  auto made = core::MakeRef<TvNote>();
  made->LoadFromString(XMLToVNote(task, true, xoNoteAsTask));
  EXPECT_EQ(made->Summary, "Todo");
  auto given = core::MakeRef<TvNote>();
  // The same XML as above, but read into a note the caller owns, which is the case that keeps the
  // "~".
  XMLToVNote(task, true, xoNoteAsTask, given.get());
  EXPECT_EQ(given->Summary, "~Todo");

  // Unshaped: an existing note keeps its summary; empty categories apply.
  // Shaped EAS: empty categories leave the existing ones.
  auto kept = core::MakeRef<TvNote>();
  // Summary and Categories are filled first, so each check can tell a value that was overwritten
  // from one that was left alone.
  kept->Summary = "Mine";
  kept->Categories = "Old";
  XMLToVNote("<A><Subject>Theirs</Subject><Categories/></A>", true, 0, kept.get());
  EXPECT_EQ(kept->Summary, "Theirs");
  EXPECT_EQ(kept->Categories, "Old");
  // The shaped reading has replaced the summary, so it is set again before the unshaped reading is
  // tried on the same note.
  kept->Summary = "Mine";
  XMLToVNote("<A><Subject>Theirs</Subject><Categories/><Sensitivity>2</Sensitivity></A>", true,
             xoPlainItem, kept.get());
  EXPECT_EQ(kept->Summary, "Mine");
  EXPECT_EQ(kept->Categories, "");
  // Sensitivity 2 reads as private; together with 1 for public and 3 for confidential these are
  // the codes the tests cover.
  EXPECT_EQ(kept->Classification, vcPrivate);

  // Text without an element.
  EXPECT_EQ(XMLToVNote("", true, 0), "");
  // The SIF side answers in the same way: the result is an empty string, not the text of an empty
  // note.
  EXPECT_EQ(XMLToVNote("just text", false, 0), "");
}

TEST_F(VersitXmlNotes, ItemKinds) {
  // For EAS the first child outside AirSyncBase decides, in either letter case, and AirSyncBase
  // counts only when nothing else is there. An xmlns value serves where the name has no prefix, so
  // Tasks: wins over the later Cal:. For SIF the root name is the kind; a CDATA opener before it
  // is skipped, but a leading blank gives an empty kind.
  const struct {
    const char* Text;
    bool EAS;
    const char* Kind;
  } cases[] = {
      {"<ApplicationData><AirSyncBase:Body/><Cal:Subject/></ApplicationData>", true, "Cal:"},
      {"<ApplicationData><AirSyncBase:Body/><AirSyncBase:NativeBodyType/></ApplicationData>", true,
       "AirSyncBase:"},
      {"<ApplicationData><Subject xmlns=\"Tasks:\"/><Cal:UID/></ApplicationData>", true, "Tasks:"},
      {"<ApplicationData><airsyncbase:Body/><notes:Subject/></ApplicationData>", true, "notes:"},
      {"<ApplicationData><Body/></ApplicationData>", true, ""},
      {"<ApplicationData/>", true, ""},
      {"<![CDATA[<contact><FileAs/></contact>", false, "contact"},
      {"<appointment><Subject/></appointment>", false, "appointment"},
      {" <note/>", false, ""},
      {"", true, ""},
      {"<", false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetXMLItemKind(c.Text, c.EAS), c.Kind) << c.Text;
}

TEST_F(VersitXmlNotes, Documents) {
  auto note = SampleNote();
  // SampleNote leaves Created unset; it is given here so that the created element has a date to
  // carry.
  note->Created = At(2026, 5, 1, 9);
  auto attachment = core::MakeRef<TvAttachment>();
  attachment->MimeType = "application/pdf";
  // The explicit length is needed because the bytes contain a zero. Built from the literal alone,
  // the string would stop after the 8 bytes of "%PDF-1.4".
  attachment->SetValue(std::string("%PDF-1.4\0\x01\xFF binary", 17));
  note->Attachments->Add(attachment.Detach());

  const std::string xml = Keep(VNoteToDocumentXML(*note, 0));
  // The size is that of the raw value, 17 bytes, not of the 24 base64 characters in the body.
  // Categories stay one text here, unlike the separate elements of the EAS form.
  EXPECT_EQ(xml,
            "<File>\r\n"
            "  <sensitivity>3</sensitivity>\r\n"
            "  <name>Shopping &quot;list&quot;</name>\r\n"
            "  <created>20260501T090000Z</created>\r\n"
            "  <modified>20260520T081530Z</modified>\r\n"
            "  <size>17</size>\r\n"
            "  <description>Milk &amp; &lt;eggs&gt;&#13;&#10;It&apos;s done</description>\r\n"
            "  <categories>Home, Errands</categories>\r\n"
            "  <contenttype>application/pdf</contenttype>\r\n"
            "  <body enc=\"base64\">" +
                core::EncodeBase64(std::string("%PDF-1.4\0\x01\xFF binary", 17)) +
                "</body>\r\n"
                "</File>\r\n");
  auto back = DocumentXMLToVNote(xml);
  EXPECT_EQ(back->Summary, note->Summary);
  EXPECT_EQ(back->Description, note->Description);
  EXPECT_EQ(back->Categories, note->Categories);
  EXPECT_EQ(back->Classification, vcConfidential);
  // Dates are fractions of a day, so they are compared with a tolerance. 1e-9 of a day is about
  // 0.09 milliseconds, far below the one-second step of the written form.
  EXPECT_NEAR(back->Created, note->Created, 1e-9);
  EXPECT_NEAR(back->LastModified, note->LastModified, 1e-9);
  // Asserted, since the next line takes a reference to the first item.
  ASSERT_EQ(back->Attachments->Count(), 1);
  TvAttachment& a = *back->Attachments->GetItem(0);
  EXPECT_EQ(a.GetValue(), std::string("%PDF-1.4\0\x01\xFF binary", 17));
  EXPECT_EQ(a.Size, 17);
  // The attachment was given no file name; on reading, it takes the document's name element, which
  // was written from the summary.
  EXPECT_EQ(a.FileName, note->Summary);
  EXPECT_EQ(a.MimeType, "application/pdf");
  EXPECT_EQ(a.ValueType, vtBinary);

  // The body as a reference: only with the caller's data.
  TReminderCallbackData data;
  // The ampersand in the address shows that the reference is escaped on writing and decoded again
  // by GetText.
  data.BodyReference = "https://files.example/doc?id=1&x=2";
  const std::string referenced = Keep(VNoteToDocumentXML(*note, xoBodyReference, &data));
  streams::TXMLObject doc(referenced);
  const streams::TXMLObject* body = doc.FirstChild()->FindChild("body");
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->GetText(), data.BodyReference);
  EXPECT_EQ(body->GetAttribute("enc"), "webdav");
  EXPECT_EQ(ItemValue(doc.FirstChild(), "UserIsCreator"), "0");
  // With the bit but no callback data there is no reference to write, and the attachment's own
  // bytes are not put in its place.
  EXPECT_EQ(Keep(VNoteToDocumentXML(*note, xoBodyReference)).find("<body"), std::string::npos);
  auto plain = DocumentXMLToVNote(referenced);
  // Reading does not fetch anything: the reference text itself becomes the attachment's value.
  EXPECT_EQ(plain->Attachments->GetItem(0)->GetValue(), data.BodyReference);

  // No attachment: no size, content type or body.
  auto bare = SampleNote();
  const std::string none = Keep(VNoteToDocumentXML(*bare, 0));
  // The tags are searched without their closing bracket, so a form with attributes or an empty
  // element would be caught too.
  for (const char* tag : {"<size", "<contenttype", "<body"}) {
    EXPECT_EQ(none.find(tag), std::string::npos) << tag;
  }
  // An unset creation date is written as an empty element, not left out, and reads back as 0
  // below.
  EXPECT_NE(none.find("<created/>"), std::string::npos) << none;
  // No body: still one attachment, of size 0.
  auto empty = DocumentXMLToVNote(none);
  ASSERT_EQ(empty->Attachments->Count(), 1);
  EXPECT_EQ(empty->Attachments->GetItem(0)->Size, 0);
  EXPECT_EQ(empty->Created, 0);
  // No element: an empty note.
  EXPECT_EQ(DocumentXMLToVNote("no xml")->Attachments->Count(), 0);
}

}  // namespace
