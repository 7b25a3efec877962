/*
 * Checks how mail headers are parsed, changed and written back. The tests come from two ends:
 * CreateParsed turns header text into typed fields such as Charset, Priority or Recipients, while
 * constructors and setters build the text from such fields. Several tests parse the written text
 * again, since what a receiver reads is what counts. The list tests then cover order, lookup by
 * name and removal. A rule that returns throughout is that line breaks inside a value must not
 * start a header line of their own.
 */
#include <gtest/gtest.h>

#include <string>

#include "mail/MailParserUnit.h"

namespace {

using core::MakeRef;
using core::Ref;
using namespace mail;

TEST(MailHeaderValues, ContentTypeParseAndRebuild) {
  auto ct = TContentTypeHeader::CreateParsed("text/plain; charset=UTF-8; format=flowed", nullptr);
  EXPECT_EQ(ct->MimeType, "text/plain");
  EXPECT_EQ(ct->Charset, "UTF-8");
  // Fatal, since the lines below index the two attributes.
  ASSERT_EQ(ct->Attributes()->Count(), 2);
  EXPECT_EQ(ct->Attributes()->GetItem(0)->Name, "charset");
  EXPECT_EQ(ct->Attributes()->GetItem(1)->Name, "format");
  ct->SetCharset("utf-8");
  // Setting one attribute rebuilds the whole value: the order stays, while each parameter is now
  // quoted, although the input had no quotes.
  EXPECT_EQ(ct->GetValue(), "text/plain; charset=\"utf-8\"; format=\"flowed\"");
  // A change through SetCharset does not set the Modified flag.
  EXPECT_FALSE(ct->Modified);

  // Names are compared ignoring case: no second charset attribute.
  ct->SetAttribute("Charset", "iso-8859-1");
  EXPECT_EQ(ct->Attributes()->Count(), 2);

  auto html = TContentTypeHeader::CreateParsed("Text/HTML", nullptr);
  EXPECT_EQ(html->MimeType, "text/html");
  EXPECT_TRUE(html->IsHTML());
  // The parsed type is stored in lower case and the argument is not folded, so "Text" does not
  // match; pass main types in lower case.
  EXPECT_FALSE(html->HasMainType("Text"));

  // Built from a bare multipart type, the header makes up its own boundary, different for each
  // object, and writes it into the value.
  auto mixed = MakeRef<TContentTypeHeader>("multipart/mixed");
  EXPECT_TRUE(mixed->IsMultipart);
  EXPECT_EQ(mixed->Boundary.size(), 32u);
  EXPECT_NE(mixed->Boundary, MakeRef<TContentTypeHeader>("multipart/mixed")->Boundary);
  EXPECT_NE(mixed->GetValue().find("boundary=\"" + mixed->Boundary + "\""), std::string::npos);

  // A second SetValue answers for the new value, not the old parameters.
  mixed->SetValue("multipart/related; boundary=abc");
  EXPECT_EQ(mixed->Boundary, "abc");
}

// Lookup uses the bare name: stars and segment numbers belong to the syntax and are not part of
// it. Of two parameters with the same name the later one wins, even if empty. One without an
// equals sign is skipped, and an unterminated quote runs to the end of the text, taking "; z=3"
// with it.
TEST(MailHeaderValues, ParameterParsing) {
  const struct {
    std::string Value, Name, Expected;
  } cases[] = {
      {"a; name=\"x;y\"", "name", "x;y"},
      {"a; name=\"x\\\"y\\\\z\"", "name", "x\"y\\z"},
      {"a; filename*=utf-8''%E2%82%AC.txt", "filename", "\xE2\x82\xAC.txt"},
      {"a; title*0*=us-ascii'en'abc; title*1*=def", "title", "abcdef"},
      // Plain continuations join too, in the order of their numbers.
      {"a; filename*1=\"b.txt\"; filename*0=\"a\"", "filename", "ab.txt"},
      // A segment keeps the blanks inside its quotes.
      {"a; f*0=\"long\";\r\n f*1=\" name \"; f*2= x", "f", "long name x"},
      // RFC 2231 section 4.1: mixed plain and extended segments.
      {"a; title*0*=us-ascii'en'This%20is%20even%20more%20; title*1*=%2A%2A%2Afun%2A%2A%2A%20; "
       "title*2=\"isn't it!\"",
       "title", "This is even more ***fun*** isn't it!"},
      // A character split across two segments survives the joining.
      {"a; n*0*=utf-8''%C3; n*1*=%A4", "n", "\xC3\xA4"},
      // The RFC 2231 form wins over the plain one, in either order.
      {"a; filename=\"a.txt\"; filename*=utf-8''%C3%A4.txt", "filename", "\xC3\xA4.txt"},
      {"a; filename*=utf-8''%C3%A4.txt; filename=\"a.txt\"", "filename", "\xC3\xA4.txt"},
      {"a; name=\"=?utf-8?Q?caf=C3=A9?=\"", "name", "caf\xC3\xA9"},
      {"a; x=1; x=", "x", ""},
      {"attachment ; filename=x", "filename", "x"},
      {"a; noequals; y=2", "y", "2"},
      {"a; q=\"unterminated; z=3", "q", "unterminated; z=3"},
  };
  for (const auto& c : cases) {
    // Segments are joined as bytes before the charset is applied. In the row for n, %C3 and %A4
    // are each half a character and only together make ä. The charset and language in front of the
    // first segment, as in us-ascii'en'abc, are cut off, so that "abc" and "def" join to "abcdef".
    auto attrs = MakeRef<THeaderAttributes>(c.Value, ';');
    EXPECT_EQ(attrs->GetAttribute(c.Name), c.Expected) << c.Value;
  }
  auto two = MakeRef<THeaderAttributes>("a; filename*0=\"x\"; filename*1=\"y\"", ';');
  // The segments of one parameter count as a single attribute.
  EXPECT_EQ(two->Count(), 1);
  EXPECT_EQ(
      TContentDispositionHeader::CreateParsed("attachment ; filename=x", nullptr)->GetMainValue(),
      "attachment");
}

TEST(MailHeaderValues, AttributesAreWrittenSafely) {
  auto attrs = MakeRef<THeaderAttributes>(';');
  // The value ends in a backslash. Written without escaping, it would turn the closing quote into
  // part of the value, and the parameters after it would be swallowed.
  attrs->SetAttribute("filename", "C:\\dir\\");
  attrs->SetAttribute("x", "a\r\nBcc: evil");
  attrs->SetAttribute("q", "say \"hi\"");
  attrs->SetAttribute("bad\"na me;", "v");  // a name that is no token
  attrs->SetAttribute("next", "w");
  attrs->SetAttribute("word", "=?utf-8?Q?x?=");  // a literal, not an encoded word
  // Format writes the parameters without a main value, so an "a" is put in front below to make the
  // text parseable again.
  const std::string text = attrs->Format();
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // Read back, every value is what was set (less the line break).
  auto back = MakeRef<THeaderAttributes>("a" + text, ';');
  EXPECT_EQ(back->GetAttribute("filename"), "C:\\dir\\");
  EXPECT_EQ(back->GetAttribute("x"), "aBcc: evil");
  EXPECT_EQ(back->GetAttribute("q"), "say \"hi\"");
  EXPECT_EQ(text.find("bad"), std::string::npos);
  // The attribute with the bad name is left out as a whole, and the one set after it is still
  // found.
  EXPECT_EQ(back->GetAttribute("next"), "w");
  // The parser decodes encoded words inside quotes, so this literal has to be written in some
  // other form to come back unchanged.
  EXPECT_EQ(back->GetAttribute("word"), "=?utf-8?Q?x?=");
}

TEST(MailHeaderValues, TypedHeaders) {
  const struct {
    std::string Text;
    TMIMEEncoding Encoding;
  } encodings[] = {{"Base64 ", meBase64}, {"quoted-printable", meQuoted},
                   {"8BIT", me8bit},      {"x-uuencode", me7bit},
                   {"", me7bit},          {"binary", me7bit}};
  // Case and blanks at the end do not matter, and names without an encoding of their own here,
  // like an empty value, count as 7bit.
  for (const auto& c : encodings)
    EXPECT_EQ(TContentTransferEncodingHeader::CreateParsed(c.Text, nullptr)->Encoding, c.Encoding)
        << c.Text;
  // Written out, the uuencode setting appears as 8bit, so this value does not survive a round
  // trip.
  EXPECT_EQ(MakeRef<TContentTransferEncodingHeader>(meUuencode)->GetValue(), "8bit");

  const struct {
    std::string Text;
    int32_t Priority;
  } priorities[] = {{"1 (Highest)", 1}, {"1", 1},           {" 5", 5}, {"$10", 16},
                    {"high", 0},        {"99999999999", 0}, {"-2", -2}};
  // The number at the start counts and text after it is ignored. A dollar sign marks hexadecimal,
  // so "$10" is 16. Text without a number gives 0, and so does 99999999999, which does not fit
  // into 32 bits.
  for (const auto& c : priorities)
    EXPECT_EQ(TPriorityHeader::CreateParsed(c.Text, nullptr)->Priority, c.Priority) << c.Text;

  // 2024-03-01 12:00 local at +120 minutes is 10:00 UTC.
  const core::TDateTime local = 45352.5;
  auto date = MakeRef<TDateHeader>(120, local);
  // Dates count in days, so 120 minutes are 2/24 of a day, and UTC is the local time less the zone
  // offset: 45352.5 becomes about 45352.4167.
  EXPECT_NEAR(date->DateUTC, local - 2.0 / 24, 1e-9);
  EXPECT_NE(date->GetValue().find("12:00:00 +0200"), std::string::npos) << date->GetValue();
  auto parsed = TDateHeader::CreateParsed(date->GetValue(), nullptr);
  // The text holds whole seconds, and a second is about 1.2e-5 days, so this tolerance still
  // catches a slip of one second.
  EXPECT_NEAR(parsed->DateUTC, date->DateUTC, 1e-6);
  EXPECT_EQ(parsed->ZoneMinutes, 120);
}

// The type pkcs7-mime alone does not decide between the two: its smime-type parameter does,
// enveloped-data for encrypted and signed-data for signed. The x- forms of the types count like
// the plain ones.
TEST(MailHeaderValues, SmimeTypes) {
  const struct {
    std::string Value;
    bool Signed, Encrypted;
  } cases[] = {
      {"multipart/signed; protocol=\"application/pkcs7-signature\"", true, false},
      {"application/pkcs7-signature", true, false},
      {"application/x-pkcs7-signature", true, false},
      {"application/pkcs7-mime; smime-type=enveloped-data", false, true},
      {"application/x-pkcs7-mime; smime-type=enveloped-data", false, true},
      {"application/pkcs7-mime; smime-type=signed-data", true, false},
      {"multipart/mixed", false, false},
  };
  for (const auto& c : cases) {
    auto ct = TContentTypeHeader::CreateParsed(c.Value, nullptr);
    EXPECT_EQ(ct->IsSigned(), c.Signed) << c.Value;
    EXPECT_EQ(ct->IsEncrypted(), c.Encrypted) << c.Value;
  }
}

TEST(MailHeaderValues, TextEncodingAndDecoding) {
  // The line break and the tab after it count as one blank, and the encoded word is decoded after
  // the unfolding.
  auto folded = THeaderValue::CreateParsed("first line\r\n\t=?utf-8?Q?caf=C3=A9?=", nullptr);
  EXPECT_EQ(folded->GetText(), "first line caf\xC3\xA9");
  EXPECT_EQ(THeaderValue::Unfold("a\r\n\tb"), "a b");

  // A long non-ASCII text becomes several words that decode to the text.
  std::string long_text;
  // Each round adds 8 bytes, 240 in all, too much for one line. The text ends in a blank, which
  // must survive too.
  for (int i = 0; i < 30; ++i) long_text += "\xC3\xA4 word ";
  auto v = MakeRef<THeaderValue>(long_text, nullptr);
  EXPECT_EQ(v->GetText(), long_text);
  // Measures each line up to its CRLF, with q + 2 stepping over the break; the piece after the
  // last break is not measured.
  for (size_t p = 0, q; (q = v->GetValue().find("\r\n", p)) != std::string::npos; p = q + 2)
    EXPECT_LE(q - p, 78u);

  // Line breaks of a decoded text cannot start a header line.
  auto injected = MakeRef<THeaderValue>("Hi\r\nBcc: victim@example.com", nullptr);
  // CR and LF each become a blank, hence the two blanks after "Hi".
  EXPECT_EQ(injected->GetValue(), "Hi  Bcc: victim@example.com");
}

TEST(MailHeaderLists, ItemsAndNames) {
  // Names are stored with their colon and blank, while lookups work without them and ignore case.
  // The spelling given is what gets written, as the second "received: " shows.
  auto headers = MakeRef<TMimeHeaders>();
  headers->AddValue("Received: ", THeaderValue::CreateParsed("one", nullptr));
  headers->AddValue("Subject: ", THeaderValue::CreateParsed("s", nullptr));
  headers->AddValue("From: ", THeaderValue::CreateParsed("f@x", nullptr));
  headers->AddValue("received: ", THeaderValue::CreateParsed("two", nullptr));
  ASSERT_NE(headers->FindList("Received"), nullptr);
  EXPECT_EQ(headers->FindList("Received")->Count(), 2);
  EXPECT_EQ(headers->AllText(), "Received: one\r\nSubject: s\r\nFrom: f@x\r\nreceived: two\r\n");
  // With false the named headers are listed, with true all the others. The names are separated by
  // blanks, and extra blanks do no harm.
  EXPECT_EQ(headers->Text("Subject From", false), "Subject: s\r\nFrom: f@x\r\n");
  EXPECT_EQ(headers->Text(" Subject  From ", true), "Received: one\r\nreceived: two\r\n");

  auto* first = core::New<THeaderItem>("Subject: ", THeaderValue::CreateParsed("t", nullptr));
  headers->Insert(0, first);
  EXPECT_EQ(headers->Items().GetItem(0), first);
  // The two orders differ: Insert puts the item at the front of all headers, but the list for its
  // name keeps the order of adding, so it stands second there.
  EXPECT_EQ(headers->FindList("subject:")->GetItem(1), first);

  // Removing a name that does not occur changes nothing: four added and one inserted make 5.
  // Removing "Received" then takes both of its items and leaves 3.
  headers->RemoveByName("Absent");
  EXPECT_EQ(headers->Items().Count(), 5);
  headers->RemoveByName("Received");
  EXPECT_EQ(headers->Items().Count(), 3);
  // Once the last item of a name is gone the lookup gives null, not an empty list.
  EXPECT_EQ(headers->FindList("Received"), nullptr);
  headers->RemoveItem(first);
  EXPECT_EQ(headers->FindList("Subject")->Count(), 1);
}

// Each line break inside a value is written as CRLF plus a blank, which makes the next line a
// continuation. Without the blank "Bcc: y" would be a header of its own, and an empty line would
// end the headers. A value folded already gets no second blank, and a break at the end is dropped.
TEST(MailHeaderLists, ValuesCannotAddHeaderLines) {
  const struct {
    std::string Raw, Written;
  } cases[] = {
      {"x\r\nBcc: y", "H: x\r\n Bcc: y\r\n"},
      {"x\nBcc: y", "H: x\r\n Bcc: y\r\n"},
      {"x\r\n\r\nbody", "H: x\r\n \r\n body\r\n"},
      {"folded\r\n continued", "H: folded\r\n continued\r\n"},
      {"trailing\r\n", "H: trailing\r\n"},
  };
  for (const auto& c : cases) {
    auto item = MakeRef<THeaderItem>("H: ", MakeRef<THeaderValue>(std::string_view{}, nullptr));
    // Set as raw text, because the constructor would replace the line breaks with blanks and the
    // case would not arise.
    item->Value->SetRawValue(c.Raw);
    EXPECT_EQ(item->AsText(), c.Written) << c.Raw;
  }
}

// A comma inside quotes does not separate recipients. The name may stand before the address or in
// parentheses after it, and quotes inside a name are dropped from it.
TEST(MailHeaderLists, RecipientParsing) {
  const struct {
    std::string Raw;
    std::string Names, Addresses;  // joined with '|'
  } cases[] = {
      {"\"Doe, John\" <john@example.com>, jane@example.com", "Doe, John|",
       "john@example.com|jane@example.com"},
      {"bob@example.com (Bob Smith)", "Bob Smith", "bob@example.com"},
      {"a@x.org,\r\n b@y.org", "|", "a@x.org|b@y.org"},
      {"\"Say \\\"Hi\\\"\" <s@x.org>", "Say Hi", "s@x.org"},
      {"=?utf-8?Q?J=C3=B6rg?= <j@x.org>", "J\xC3\xB6rg", "j@x.org"},
      {"<only@x.org>", "", "only@x.org"},
  };
  for (const auto& c : cases) {
    auto h = TRecipientHeader::CreateParsed(c.Raw, nullptr);
    std::string names, addresses;
    // The bar comes before every item but the first, so two recipients without names give "|", not
    // "".
    for (int32_t i = 0; i < h->Recipients->Count(); ++i) {
      names += (i ? "|" : "") + h->Recipients->GetItem(i)->Name;
      addresses += (i ? "|" : "") + h->Recipients->GetItem(i)->Address;
    }
    EXPECT_EQ(names, c.Names) << c.Raw;
    EXPECT_EQ(addresses, c.Addresses) << c.Raw;
    // Parsing leaves the text alone: the value is still the one given, folds and encoded words
    // included.
    EXPECT_EQ(h->GetValue(), c.Raw);
  }
  // Setting the value again replaces the recipients.
  auto to = TRecipientHeader::CreateParsed("a@x.org", nullptr);
  to->SetValue("b@x.org, c@x.org");
  EXPECT_EQ(to->Recipients->Count(), 2);

  auto item = MakeRef<TRecipientItem>("", "a@x.org", nullptr);
  EXPECT_EQ(item->Text, "<a@x.org>");
  item->SetName("A \\ \"B\"");
  // SetName rebuilds Text, with a backslash before each quote and backslash so that they stay part
  // of the name.
  EXPECT_EQ(item->Text, "\"A \\\\ \\\"B\\\"\" <a@x.org>");
  item->SetName("\xC3\xA4rger");
  EXPECT_EQ(item->Text.substr(0, 2), "=?");  // an encoded word is not quoted
  EXPECT_EQ(item->LocalPart(), "a");
  EXPECT_EQ(item->Domain(), "x.org");
}

TEST(MailHeaderLists, AddRecipientFolds) {
  auto h = MakeRef<TRecipientHeader>(nullptr);
  for (int i = 0; i < 6; ++i)
    h->AddRecipient("Recipient Number " + std::to_string(i),
                    "r" + std::to_string(i) + "@example.com");
  const std::string v = h->GetValue();
  const size_t fold = v.find(",\r\n ");
  // Fatal, because npos is the largest size_t and would pass the comparison below.
  ASSERT_NE(fold, std::string::npos);
  // The line breaks after a comma, between two recipients, and not before the text has grown past
  // 77 characters.
  EXPECT_GT(fold, 77u);
  // The folds do not disturb the parser: all six recipients are found again.
  EXPECT_EQ(TRecipientHeader::CreateParsed(v, nullptr)->Recipients->Count(), 6);
}

TEST(MailHeaderLists, BoundariesAndIds) {
  const std::string b = THeaderTools::NewBoundary();
  EXPECT_EQ(b.size(), 32u);
  EXPECT_EQ(b.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(b, THeaderTools::NewBoundary());
  const std::string id = THeaderTools::NewMessageID("example.com");
  EXPECT_EQ(id.front(), '<');
  // Position 33 is the opening bracket plus 32 characters of unique text.
  EXPECT_EQ(id.substr(33), "@example.com>");
  // The colon stays part of the normalized name; blanks around it and upper case go.
  EXPECT_EQ(THeaderTools::NormalizeName(" Content-Type: "), "content-type:");
}

}  // namespace
