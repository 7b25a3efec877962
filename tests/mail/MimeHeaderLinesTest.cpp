// Header lines and parameters of the MIME unit: parameters (RFC 2231
// included), header scans, part headers and header-block edits.
#include <gtest/gtest.h>

#include <string>

#include "mail/MimeUnit.h"
#include "system/FileUnit.h"
#include "system/SafeCalls.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::string_literals;

// One row of the parameter tables below. The fields stand in the order of GetHeaderParameter's
// arguments, with Want last, and the rows are filled by position, so swapping the two neighbouring
// bools in a row still compiles and tests something else.
struct ParamCase {
  std::string Name, Text;
  char Separator;
  bool WholeWord, RFC2231;
  char Quote;
  std::string Want;
};

// Content-Type style parameters, separated by semicolons. The parameter name is matched without
// regard to case (CHARSET=x answers for charset), a parameter that does not occur gives an empty
// string, and a folded line is searched like an unfolded one. Blanks around "=" are accepted in
// the row with RFC2231 on, while the same text gives nothing with it off.
TEST(MimeHeaderParameter, MIMEHeaderValues) {
  const ParamCase cases[] = {
      {"charset", "text/plain; charset=\"utf-8\"", ';', false, true, '"', "utf-8"},
      {"charset", "text/plain; charset=utf-8; format=flowed", ';', false, true, '"', "utf-8"},
      {"charset", "text/plain; CHARSET=x", ';', false, true, '"', "x"},
      {"charset", "text/plain", ';', false, true, '"', ""},
      {"boundary", "multipart/mixed;\r\n boundary=\"----=_Part_1\"", ';', false, true, '"',
       "----=_Part_1"},
      // A quoted value keeps its backslash pairs and is escaped again.
      {"name", "x; name=\"a\\\"b\"; y=1", ';', false, true, '"', "a\\\\\\\"b"},
      {"name", "x; name=\"C:\\x\"", ';', false, true, '"', "C:\\\\x"},
      // An unquoted value loses its quote bytes; an open quote runs to the end.
      {"name", "x; name=a\"b\"c; y=1", ';', false, true, '"', "abc"},
      {"name", "x; name=\"abc; y=1", ';', false, true, '"', "abc; y=1"},
      {"name", "x; name = \"spaced\"", ';', false, true, '"', "spaced"},
      {"name", "x; name = \"spaced\"", ';', false, false, '"', ""},
  };
  // Each row is checked with EXPECT, so one failing row does not hide those after it; the name and
  // text streamed behind it tell which row it was.
  for (const ParamCase& c : cases) {
    EXPECT_EQ(
        mail::GetHeaderParameter(c.Name, c.Text, c.Separator, c.WholeWord, c.RFC2231, c.Quote),
        c.Want)
        << c.Name << " in " << c.Text;
  }
}

// The same function on comma-separated and blank-separated text. With WholeWord on, "realm" passes
// over "xrealm=1" and finds 2; with it off, the match inside "xrealm" wins and gives 1. A blank
// before the name counts as a word start, as in "Digest realm=", but a TAB does not, so
// "\trealm=1" is passed over as well.
TEST(MimeHeaderParameter, HTTPDigestAndToolOutput) {
  // The qop value holds a comma inside its quotes. The separator must not end a quoted value, or
  // "auth,auth-int" would come back as "auth".
  const std::string challenge =
      "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
      "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
      "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";
  // Searched without WholeWord, so the order matters: versionName stands before
  // platformBuildVersionName, whose tail also matches when case is ignored. The first match gives
  // 1.2.3; with the two swapped it would be 11.
  const std::string package =
      "package: name='com.example.app' versionCode='42' versionName='1.2.3' "
      "platformBuildVersionName='11' compileSdkVersion='30'";
  const ParamCase cases[] = {
      {"realm", "xrealm=1, realm=2", ',', true, true, '"', "2"},
      {"realm", "xrealm=1, realm=2", ',', false, true, '"', "1"},
      {"realm", "\trealm=1, realm=2", ',', true, true, '"', "2"},
      {"realm", challenge, ',', true, true, '"', "testrealm@host.com"},
      {"qop", challenge, ',', true, true, '"', "auth,auth-int"},
      {"nonce", challenge, ',', true, true, '"', "dcd98b7102dd2f0e8b11d0f600bfb0c093"},
      {"opaque", challenge, ',', true, true, '"', "5ccc069c403ebaf9f0171e9517f40e41"},
      {"stale", challenge, ',', true, true, '"', ""},
      {"name", package, ' ', false, false, '\'', "com.example.app"},
      {"versionCode", package, ' ', false, false, '\'', "42"},
      {"versionName", package, ' ', false, false, '\'', "1.2.3"},
      {"charset", "text/html; charset=ISO-8859-1", ';', true, false, '"', "ISO-8859-1"},
  };
  for (const ParamCase& c : cases) {
    EXPECT_EQ(
        mail::GetHeaderParameter(c.Name, c.Text, c.Separator, c.WholeWord, c.RFC2231, c.Quote),
        c.Want)
        << c.Name << " in " << c.Text;
  }
  // The first line of aapt's badging that begins with "package: ".
  const std::string badging =
      "package: name='org.tarvek.quillaide' versionCode='7' versionName='1.0.7'\n"
      "sdkVersion:'16'\n"
      "application-label:'Quillaide'\n";
  // GetHeaderValue takes any line prefix as a name, here "package: " with its blank. The value it
  // returns starts directly at name=, and that is what the next parameter search works on, with a
  // blank as separator and an apostrophe as quote.
  const std::string line = mail::GetHeaderValue(badging, "package: ");
  EXPECT_EQ(line, "name='org.tarvek.quillaide' versionCode='7' versionName='1.0.7'");
  EXPECT_EQ(mail::GetHeaderParameter("versionName", line, ' ', false, false, '\''), "1.0.7");
}

// Extended parameters come back as one RFC 2047 encoded word, not as decoded text, so the charset
// travels with the bytes: utf-8''%E2%82%AC becomes =?utf-8?Q?=E2=82=AC?=. Continuations without a
// charset, name*0=abc and name*1=def, are simply joined to abcdef.
TEST(MimeHeaderParameter, RFC2231) {
  // In the mixed row the first segment sets the charset for the whole: Gr%FC, the quoted "sse 1"
  // and %21 become one iso-8859-1 word. Blanks are written as "_", and bytes such as "." and the
  // apostrophe as =2E and =27, while "*", "+" and "!" stay as they are.
  const ParamCase cases[] = {
      {"name", "x; name*=utf-8''%E2%82%AC", ';', false, true, '"', "=?utf-8?Q?=E2=82=AC?="},
      {"name", "x; name*=utf-8''a+b%20c", ';', false, true, '"', "=?utf-8?Q?a+b_c?="},
      {"name", "x; name*0=abc; name*1=def", ';', false, true, '"', "abcdef"},
      {"name", "x; name*0=\"abc\"; name*1=\"def\"", ';', false, true, '"', "abcdef"},
      // Extended continuations: decoded and joined before the word is made,
      // so a character split between two segments survives.
      {"name", "x; name*0*=utf-8''%E2%82; name*1*=%AC.txt", ';', false, true, '"',
       "=?utf-8?Q?=E2=82=AC=2Etxt?="},
      {"name", "x; name*0*=iso-8859-1'de'Gr%FC; name*1=\"sse 1\"; name*2*=%21", ';', false, true,
       '"', "=?iso-8859-1?Q?Gr=FCsse_1!?="},
      // The examples of RFC 2231.
      {"title",
       "Content-Type: application/x-stuff;\r\n"
       " title*=us-ascii'en-us'This%20is%20%2A%2A%2Afun%2A%2A%2A",
       ';', false, true, '"', "=?us-ascii?Q?This_is_***fun***?="},
      {"title",
       "Content-Type: application/x-stuff;\r\n"
       " title*0*=us-ascii'en'This%20is%20even%20more%20;\r\n"
       " title*1*=%2A%2A%2Afun%2A%2A%2A%20;\r\n"
       " title*2=\"isn't it!\"",
       ';', false, true, '"', "=?us-ascii?Q?This_is_even_more_***fun***_isn=27t_it!?="},
      {"URL",
       "Content-Type: message/external-body; access-type=URL;\r\n"
       " URL*0=\"ftp://\";\r\n"
       " URL*1=\"cs.utk.edu/pub/moore/bulk-mailer/bulk-mailer.tar\"",
       ';', false, true, '"', "ftp://cs.utk.edu/pub/moore/bulk-mailer/bulk-mailer.tar"},
      // The fall-backs need the name in its exact case, and RFC2231 on.
      {"name", "x; NAME*=utf-8''x", ';', false, true, '"', ""},
      {"name", "x; name*=utf-8''x", ';', false, false, '"', ""},
  };
  for (const ParamCase& c : cases) {
    EXPECT_EQ(
        mail::GetHeaderParameter(c.Name, c.Text, c.Separator, c.WholeWord, c.RFC2231, c.Quote),
        c.Want)
        << c.Name << " in " << c.Text;
  }
  // The value is charset'language'text. The language is dropped from the result.
  EXPECT_EQ(mail::DecodeRFC2231Value("iso-8859-1'de'Gr%FC%DFe"), "=?iso-8859-1?Q?Gr=FC=DFe?=");
  // An empty charset counts as utf-8. The underscore has to be written as =5F, because a bare "_"
  // in a Q word stands for a blank.
  EXPECT_EQ(mail::DecodeRFC2231Value("''a_b"), "=?utf-8?Q?a=5Fb?=");
  // Without the two apostrophes there is no charset to name, so the value comes back unchanged,
  // with its %20 still in it.
  EXPECT_EQ(mail::DecodeRFC2231Value("plain%20text"), "plain%20text");
}

TEST(MimeHeaderParameter, UnescapedForm) {
  EXPECT_EQ(
      mail::GetHeaderParameterUnescaped("name", "x; name=\"a\\\"b.txt\"", ';', false, true, '"'),
      "a\"b.txt");
  EXPECT_EQ(mail::GetHeaderParameterUnescaped("filename", "x; filename=\"C:\\\\dir\\\\f.txt\"", ';',
                                              false, true, '"'),
            "C:\\dir\\f.txt");
  EXPECT_EQ(mail::GetHeaderParameterUnescaped("name", "x; name=plain\\x", ';', false, true, '"'),
            "plain\\x");
  // EscapeQuotedString puts a backslash before each backslash and quote. With true as second
  // argument it adds the surrounding quotes too, which turns an empty string into a pair of
  // quotes.
  EXPECT_EQ(mail::EscapeQuotedString("a\\b\"c"), "a\\\\b\\\"c");
  EXPECT_EQ(mail::EscapeQuotedString("a\"b", true), "\"a\\\"b\"");
  EXPECT_EQ(mail::EscapeQuotedString("", true), "\"\"");
}

// One block read in each scan mode. The name is matched without regard to case, a folded line
// belongs to the header above it, and the first empty line ends the scan.
TEST(MimeScanHeaders, ModesAndLimits) {
  // Three matching headers, one of them folded and one in lower case, and a fourth after the empty
  // line that must not be found. The folded line would make the count 4 if it were taken as a
  // header of its own.
  const std::string block =
      "Received: from a\r\n"
      "Received: from b\r\n"
      "\tby c\r\n"
      "received: from d\r\n"
      "Subject: s\r\n"
      "\r\n"
      "Received: from the body\r\n";
  EXPECT_EQ(mail::ScanHeaders("", "Received:", mail::fhsCount, "", block), "3");
  EXPECT_EQ(mail::ScanHeaders("", "Received:", mail::fhsNormal, "", block), "from a");
  EXPECT_EQ(mail::ScanHeaders("", "Received:", mail::fhsLast, "", block), "from d");
  // The values are joined with nothing between them, so their borders are lost: "from a" and "from
  // b by c" run together. The line break and TAB of the fold have become one blank.
  EXPECT_EQ(mail::ScanHeaders("", "received:", mail::fhsAllValue, "", block),
            "from afrom b by cfrom d");
  // Here the headers keep their names, folds and line ends, and a byte FF closes each of them, the
  // last included, so a caller can split the result even where a header spans several lines.
  EXPECT_EQ(mail::ScanHeaders("", "Received:", mail::fhsAll, "", block),
            "Received: from a\r\n\xFF"
            "Received: from b\r\n\tby c\r\n\xFF"
            "received: from d\r\n\xFF");
  // The same raw text as with fhsAll, but without the FF bytes.
  EXPECT_EQ(mail::ScanHeaders("", "Received:", mail::fhsOriginalValue, "", block),
            "Received: from a\r\nReceived: from b\r\n\tby c\r\nreceived: from d\r\n");
  // Counting gives the text "0" when nothing matches, not an empty string.
  EXPECT_EQ(mail::ScanHeaders("", "X-None:", mail::fhsCount, "", block), "0");
  // The line read ahead at the end of the text is still looked at.
  EXPECT_EQ(mail::ScanHeaders("", "Received:", mail::fhsCount, "", "Received: 1\nReceived: 2"),
            "2");
  // A start marker: matching begins on the line after it.
  EXPECT_EQ(mail::ScanHeaders("", "A:", mail::fhsAllValue, "--MARK",
                              "A: 1\n--mark here\nA: 2\nA: 3\n\nA: 4"),
            "23");
  // The empty line comes before the marker and ends the scan, so the marker is never reached and
  // A: 2 is not counted.
  EXPECT_EQ(mail::ScanHeaders("", "A:", mail::fhsCount, "--MARK", "A: 1\n\n--MARK\nA: 2"), "0");

  // Nothing past 2048 lines or 65535 bytes is looked at.
  std::string many;
  for (int i = 0; i < 2047; ++i) many += "X: " + std::to_string(i) + "\r\n";
  EXPECT_EQ(mail::GetHeaderValue(many + "Y: 1\r\n", "Y:"), "1");
  EXPECT_EQ(mail::GetHeaderValue(many + "X: x\r\nY: 1\r\n", "Y:"), "");
  // This line is 3 + 65000 + 2 = 65005 bytes long, below the limit, so the Y after it is found.
  // The Z line adds 605 bytes and brings the total to 65610, past 65535, and the Y behind that is
  // out of reach.
  const std::string long_line = "X: " + std::string(65000, 'a') + "\r\n";
  EXPECT_EQ(mail::GetHeaderValue(long_line + "Y: 1\r\n", "Y:"), "1");
  EXPECT_EQ(mail::GetHeaderValue(long_line + "Z: " + std::string(600, 'b') + "\r\nY: 1\r\n", "Y:"),
            "");
}

// GetHeaderValue unfolds a value and trims its ends, and GetLineValue looks up one line in a
// protocol header such as an HTTP response.
TEST(MimeScanHeaders, HeaderValues) {
  EXPECT_EQ(mail::GetHeaderValue("Subject: a\r\n\tb\r\n\r\n", "Subject: "), "a b");
  // The blanks at both ends go, but the place where the lines were joined keeps two blanks, so
  // inner white space is not reduced to one.
  EXPECT_EQ(mail::GetHeaderValue("Subject:   a  \r\n  b  \r\n", "subject: "), "a  b");
  EXPECT_EQ(mail::GetHeaderValue("A: 1\r\n\r\nB: 2", "B: "), "");
  EXPECT_EQ(
      mail::GetHeaderValue("Content-Type: text/plain;\r\n charset=utf-8\r\n", "Content-Type: "),
      "text/plain; charset=utf-8");

  // Rows for GetLineValue. The name is matched without regard to case, the last line needs no line
  // end, and of two Host lines the second wins, unlike fhsNormal, which returns the first match.
  struct Case {
    std::string Text, Name, Want;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 12", "Content-Length: ", "12"},
      {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 7\r\n\r\n", "Content-Length: ", "7"},
      {"content-length: 5\r\nX: 1", "Content-Length: ", "5"},
      {"Host: a\r\nHost: b\r\n", "Host: ", "b"},
      {"Host: ", "Host: ", ""},
      {"HTTP/1.1 302 Found\r\nLocation:  /next \r\n", "Location: ", "/next"},
      {"HTTP/1.1 200 OK\r\n\r\n", "Location: ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(mail::GetLineValue(c.Text, c.Name), c.Want) << c.Text;
}

// The same scans on a file instead of a text. The Subject line after the empty line belongs to the
// body, so the count has to stay 1.
TEST(MimeScanHeaders, MessageFiles) {
  quilltest::TempDir dir;
  const std::string file = dir.file("message.eml");
  quilltest::WriteFileBytes(file,
                            "Received: x\r\nSubject: Hello\r\n\tworld\r\nDate: d\r\n\r\n"
                            "Subject: body\r\n");
  EXPECT_EQ(mail::GetFileHeaderValue(file, "Subject: "), "Hello world");
  EXPECT_EQ(mail::ScanHeaders(file, "Subject:", mail::fhsCount, "", ""), "1");
  // A file that does not exist reads like one without the header: an empty value here, "0" when
  // counting.
  EXPECT_EQ(mail::GetFileHeaderValue(dir.file("missing.eml"), "Subject: "), "");
  EXPECT_EQ(mail::ScanHeaders(dir.file("missing.eml"), "Subject:", mail::fhsCount, "", ""), "0");
  // Text wins over the file.
  EXPECT_EQ(mail::ScanHeaders(file, "Subject:", mail::fhsNormal, "", "Subject: text"), "text");
  // The failed opens above must not leave an I/O error behind, or the next caller that asks for
  // IOResult would take it for its own.
  EXPECT_EQ(sys::IOResult(), 0);
}

// A part's header lines in a file, read through a text file or (parameter
// true) through the buffered line reader with a small buffer, so that long
// lines arrive in pieces.
class PartHeadersTest : public ::testing::TestWithParam<bool> {
 protected:
  // Writes Content to a file, reads its headers with the reader under test and collects the lines
  // left over in Rest, each closed by "|", so that both readers can be held to the same
  // expectations. A failing ASSERT in here returns from Read alone; the calling test goes on with
  // its own checks.
  void Read(const std::string& Content, std::string_view FirstLine = {},
            bool SkipFirstBlock = false) {
    const std::string file = dir_.file("part.txt");
    quilltest::WriteFileBytes(file, Content);
    // Tests call Read several times, and Rest is appended to. The other fields keep what the
    // previous call stored, so a later check for an empty ContentType shows that the header reader
    // cleared it.
    Rest.clear();
    std::string line;
    if (GetParam()) {
      sys::TFastFileReader reader(64);
      ASSERT_TRUE(reader.Open(file));
      // The header reader must stop right behind the empty line, since the loop below goes on with
      // the same reader. A long line arrives there in pieces, and "|" is added just for the piece
      // that ends it.
      mail::ReadPartHeadersFast(Headers, reader, ContentType, Charset, Boundary, Name,
                                TransferEncoding, &Params, FirstLine, SkipFirstBlock);
      // What is left of the file is the body.
      bool partial = false;
      while (reader.ReadLine(line, false, &partial)) Rest += line + (partial ? "" : "|");
      return;
    }
    sys::TTextFile f;
    sys::AssignTextFile(f, file);
    sys::ResetTextFile(f);
    // Asked before the first read, so that a failed open is reported here and not as wrong header
    // values.
    ASSERT_EQ(sys::IOResult(), 0);
    mail::ReadPartHeaders(Headers, f, ContentType, Charset, Boundary, Name, TransferEncoding,
                          &Params, FirstLine, SkipFirstBlock);
    while (!sys::Eof(f)) {
      sys::ReadTextLine(f, line);
      Rest += line + "|";
    }
  }

  quilltest::TempDir dir_;
  // Outputs of the last Read. Headers is the raw block, and Rest is what the reader left unread.
  std::string Headers, ContentType, Charset, Boundary, Name, TransferEncoding, Rest;
  mail::TMIMEHeaderParams Params;
};

// Bool() gives false and then true, so each TEST_P below runs twice; the lambda turns the value
// into a readable suffix for the test name.
INSTANTIATE_TEST_SUITE_P(Readers, PartHeadersTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                           return Info.param ? "FastFileReader" : "TextFile";
                         });

// The outputs are treated differently: content type and transfer encoding are put in lower case,
// and the charset keeps its case. The boundary is unescaped and must keep its case too, since body
// lines are compared with it.
TEST_P(PartHeadersTest, ReadsOneBlock) {
  Read(
      "Content-Type: Multipart/Mixed;\r\n"
      "\tboundary=\"=_b\\\"1\";\r\n"
      " charset=UTF-8\r\n"
      "Content-Transfer-Encoding:  Quoted-Printable \r\n"
      "Content-ID: <id@x>\r\n"
      "\r\n"
      "body\r\n");
  EXPECT_EQ(ContentType, "multipart/mixed");
  EXPECT_EQ(Boundary, "=_b\"1");
  EXPECT_EQ(Charset, "UTF-8");
  EXPECT_EQ(TransferEncoding, "quoted-printable");
  EXPECT_EQ(Name, "");
  // ContentTypeLine is the whole header, name included, unfolded but not unescaped: the boundary
  // still has its backslash here, whereas Boundary above has lost it.
  EXPECT_EQ(Params.ContentTypeLine,
            "Content-Type: Multipart/Mixed; boundary=\"=_b\\\"1\"; charset=UTF-8");
  EXPECT_EQ(Params.ContentID, "<id@x>");
  // Headers keeps the block as it was read, with folds, the double blank and the closing empty
  // line. That empty line is used up, so Rest starts with the body.
  EXPECT_EQ(Headers,
            "Content-Type: Multipart/Mixed;\r\n\tboundary=\"=_b\\\"1\";\r\n charset=UTF-8\r\n"
            "Content-Transfer-Encoding:  Quoted-Printable \r\nContent-ID: <id@x>\r\n\r\n");
  EXPECT_EQ(Rest, "body|");
}

// How the attachment name is chosen when Content-Type, Content-Disposition or both supply one, and
// in which form it is returned.
TEST_P(PartHeadersTest, AttachmentNames) {
  struct Case {
    std::string Lines, WantName;
  } cases[] = {
      // The Content-Disposition file name survives a Content-Type without one.
      {"Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
       "Content-Type: application/pdf\r\n",
       "report.pdf"},
      {"Content-Type: application/pdf\r\n"
       "Content-Disposition: attachment; filename=\"report.pdf\"\r\n",
       "report.pdf"},
      // With both, the Content-Type name wins, in either order.
      {"Content-Type: application/pdf; name=\"ct.pdf\"\r\n"
       "Content-Disposition: attachment; filename=\"cd.pdf\"\r\n",
       "ct.pdf"},
      {"Content-Disposition: attachment; filename=\"cd.pdf\"\r\n"
       "Content-Type: application/pdf; name=\"ct.pdf\"\r\n",
       "ct.pdf"},
      // Names are unescaped; RFC 2231 names become one encoded word.
      {"Content-Type: text/plain; name=\"a \\\"quoted\\\" name.txt\"\r\n", "a \"quoted\" name.txt"},
      {"Content-Disposition: attachment;\r\n"
       " filename*0*=utf-8''%C3%A4%20;\r\n"
       " filename*1*=%E2%82%AC.txt\r\n",
       "=?utf-8?Q?=C3=A4_=E2=82=AC=2Etxt?="},
  };
  for (const Case& c : cases) {
    // The rows end with a header line, so the line break added here makes the empty line that
    // closes the block.
    Read(c.Lines + "\r\nbody\r\n");
    EXPECT_EQ(Name, c.WantName) << c.Lines;
    EXPECT_EQ(Rest, "body|") << c.Lines;
  }
  // Still holds the last row of the table; a row added after it changes what is expected here.
  // Unlike ContentTypeLine, this text has no header name in front.
  EXPECT_EQ(Params.ContentDisposition,
            "attachment; filename*0*=utf-8''%C3%A4%20; filename*1*=%E2%82%AC.txt");
  // Lines longer than the reader's buffer, and one whose CR LF is split
  // between two buffer fills, are read whole.
  const std::string name63 = std::string(28, 'n') + ".txt";
  // The first line is over 200 bytes and needs several fills of the 64-byte buffer. The second has
  // 31 bytes up to "name=" and 32 in the name, 63 in all, so its CR is the last byte of the first
  // fill and its LF the first of the next. Changing the buffer size or the name loses that case.
  for (const std::string& lines : {"Content-Type: application/octet-stream; x=\"" +
                                       std::string(150, 'x') + "\"; name=\"long.bin\"\r\n",
                                   "Content-Type: text/plain; name=" + name63 + "\r\n"}) {
    Read(lines + "\r\nbody\r\n");
    EXPECT_EQ(Name, lines.find("long.bin") != std::string::npos ? "long.bin" : name63);
    EXPECT_EQ(ContentType, lines.find("long.bin") != std::string::npos ? "application/octet-stream"
                                                                       : "text/plain");
    EXPECT_EQ(Headers, lines + "\r\n");
  }
}

TEST_P(PartHeadersTest, FirstLineAndSkippedBlock) {
  // The block thrown away ends with its own empty line; headers and outputs come from the second
  // block.
  Read("A: 1\r\n\r\nContent-Type: text/html\r\n\r\nbody\r\n", {}, true);
  EXPECT_EQ(Headers, "Content-Type: text/html\r\n\r\n");
  EXPECT_EQ(ContentType, "text/html");
  EXPECT_EQ(Rest, "body|");

  // The outputs of the block thrown away go with it.
  Read("Content-Type: text/plain; name=a.txt\r\n\r\nX: 1\r\n\r\n", {}, true);
  EXPECT_EQ(Headers, "X: 1\r\n\r\n");
  EXPECT_EQ(ContentType, "");
  EXPECT_EQ(Name, "");
  EXPECT_EQ(Params.ContentTypeLine, "");

  // FirstLine is a line the caller has already taken, passed without a line end. It goes in front
  // of the block, and the file's first line can continue it: the charset is found although its
  // header started outside the file.
  Read("\tcharset=x\r\nContent-ID: <c>\r\n\r\n", "Content-Type: text/plain;");
  EXPECT_EQ(Headers, "Content-Type: text/plain;\r\n\tcharset=x\r\nContent-ID: <c>\r\n\r\n");
  EXPECT_EQ(ContentType, "text/plain");
  EXPECT_EQ(Charset, "x");
  EXPECT_EQ(Params.ContentID, "<c>");

  // Without an empty line the block ends with the file.
  Read("Content-Type: text/plain\r\nX: 1");
  // The last line gets the line end it lacked, but no empty line is made up, so a block cut off by
  // the end of the file can be told from a closed one.
  EXPECT_EQ(Headers, "Content-Type: text/plain\r\nX: 1\r\n");
  EXPECT_EQ(ContentType, "text/plain");
}

// Both limits end the block early, and what lies beyond is left for the caller as the rest of the
// file.
TEST_P(PartHeadersTest, StopsAtTheLimits) {
  std::string lines;
  for (int i = 0; i < 2100; ++i) lines += "X-" + std::to_string(i) + ": v\r\n";
  Read(lines + "Content-Type: text/plain\r\n\r\n");
  EXPECT_EQ(ContentType, "");
  // The rest begins at X-2049, so the 2049 lines X-0 to X-2048 were taken. The Content-Type after
  // line X-2099 is therefore not seen.
  EXPECT_EQ(Rest.substr(0, 10), "X-2049: v|");
  // The 70000-byte line crosses the byte limit. It is still taken to its end, so Rest starts
  // cleanly at Y, and the content type read before it is kept.
  Read("Content-Type: text/plain\r\nX: " + std::string(70000, 'a') + "\r\nY: 1\r\n\r\n");
  EXPECT_EQ(ContentType, "text/plain");
  EXPECT_EQ(Rest, "Y: 1||");
}

// The flag picks the block: false gives the first, true skips it and gives the second. Bare LF
// line ends come back as CR LF, and a file that cannot be opened gives an empty string without
// leaving an I/O error.
TEST(MimePartHeadersFile, ReadFromFile) {
  quilltest::TempDir dir;
  const std::string file = dir.file("part.txt");
  quilltest::WriteFileBytes(file, "From: a\n\nContent-Type: text/plain\nX: y\n\nbody\n");
  EXPECT_EQ(mail::ReadPartHeadersFromFile(file, false), "From: a\r\n\r\n");
  EXPECT_EQ(mail::ReadPartHeadersFromFile(file, true), "Content-Type: text/plain\r\nX: y\r\n\r\n");
  EXPECT_EQ(mail::ReadPartHeadersFromFile(dir.file("missing"), false), "");
  EXPECT_EQ(sys::IOResult(), 0);
}

// Adds the lines whose header name the block does not have yet, before the closing empty line if
// there is one. Added lines are trimmed and empty ones skipped. Names added on the way count as
// well: from "B: 2" and "B: 3" just the first gets in.
TEST(MimeHeaderEdits, MergeHeaderLines) {
  struct Case {
    std::string Headers, Lines, Want;
  } cases[] = {
      {"A: 1\r\n", "X-A: 2", "A: 1\r\nX-A: 2\r\n"},
      // Only header names count, not values that mention them.
      {"A: see x-a\r\n", "X-A: 2", "A: see x-a\r\nX-A: 2\r\n"},
      {"x-a: 1\r\n", "X-A: 2", "x-a: 1\r\n"},
      {"A: 1\r\n X-A: folded\r\n", "X-A: 2", "A: 1\r\n X-A: folded\r\nX-A: 2\r\n"},
      {"A: 1\r\n\r\n", "B: 2\nC: 3", "A: 1\r\nB: 2\r\nC: 3\r\n\r\n"},
      {"A: 1\r\n", " B: 2 \r\n\r\nB: 3\n", "A: 1\r\nB: 2\r\n"},
      {"A: 1", "B: 2", "A: 1\r\nB: 2\r\n"},
      {"", "B: 2", "B: 2\r\n"},
  };
  for (const Case& c : cases) {
    // MergeHeaderLines edits its argument in place, so each row works on a copy and the original
    // can still be shown on failure.
    std::string headers = c.Headers;
    mail::MergeHeaderLines(headers, c.Lines);
    EXPECT_EQ(headers, c.Want) << c.Headers << " + " << c.Lines;
  }
}

// Source headers take the place of Target headers of the same name, compared without regard to
// case, and bring their own spelling: "b: 9" replaces "B: 2". The old header goes with its
// continuation lines, or " x" would end up attached to the new value. Even an empty Source turns
// LF line ends into CR LF.
TEST(MimeHeaderEdits, ReplaceHeaderLines) {
  struct Case {
    std::string Target, Source;
    // Decides about Source headers that Target lacks: true appends them, false drops them.
    bool AddMissing;
    std::string Want;
  } cases[] = {
      {"A: 1\r\nB: 2\r\n", "B: 3", false, "A: 1\r\nB: 3\r\n"},
      {"A: 1\r\nB: 2\r\n x\r\nC: 3\r\n", "b: 9", false, "A: 1\r\nb: 9\r\nC: 3\r\n"},
      // A folded Source header is one unit.
      {"A: 1\r\nB: 2\r\nC: 3\r\n", "B: 9\r\n y\r\n\tz\r\n", false,
       "A: 1\r\nB: 9\r\n y\r\n\tz\r\nC: 3\r\n"},
      {"A: 1\r\nB: 2\r\n old\r\nC: 3\r\n", "B: 9\n y\nC: 8\n", false,
       "A: 1\r\nB: 9\r\n y\r\nC: 8\r\n"},
      // Missing headers, with their continuations, go to the end of the
      // header lines.
      {"A: 1\r\n\r\n", "D: 4\r\n z\r\n", true, "A: 1\r\nD: 4\r\n z\r\n\r\n"},
      {"A: 1\r\n", "D: 4\r\n z\r\n", false, "A: 1\r\n"},
      {"A: 1\n", "", false, "A: 1\r\n"},
      {"", "D: 4", true, "D: 4\r\n"},
  };
  for (const Case& c : cases) {
    std::string target = c.Target;
    mail::ReplaceHeaderLines(target, c.Source, c.AddMissing);
    EXPECT_EQ(target, c.Want) << c.Target << " <- " << c.Source;
    // Applying the same Source again changes nothing more.
    std::string again = target;
    mail::ReplaceHeaderLines(again, c.Source, c.AddMissing);
    EXPECT_EQ(again, target) << c.Target << " <- " << c.Source;
  }
}

// In these rows a break comes at the first blank at offset Width or later, so a line may be longer
// than Width. With Width 10, "Subject: aaa bbb ccc" has blanks at 8, 12 and 16 and breaks at 12;
// with Width 8 it breaks at 8. A word without a later blank is not cut.
TEST(MimeHeaderEdits, FoldHeaderLine) {
  struct Case {
    std::string Line;
    // Written at the start of the continuation line in place of the blank where the line was
    // broken.
    char FoldChar;
    // Zero and negative widths leave the line unchanged.
    int32_t Width;
    std::string Want;
  } cases[] = {
      {"Subject: aaa bbb ccc", ' ', 10, "Subject: aaa\r\n bbb ccc"},
      {"Subject: aaa bbb ccc ddd eee", ' ', 8, "Subject:\r\n aaa bbb\r\n ccc ddd\r\n eee"},
      {"X: aaaa bbbb", '\t', 5, "X: aaaa\r\n\tbbbb"},
      {"a b c", ' ', 1, "a\r\n b\r\n c"},
      {"X: aaaaaaaaaaaa", ' ', 4, "X: aaaaaaaaaaaa"},
      {"short", ' ', 5, "short"},
      {"a b c", ' ', 0, "a b c"},
      {"a b c", ' ', -3, "a b c"},
  };
  // The second check passes the first two characters of the line as the header name. That works
  // because the name is matched as a prefix: "Su" gives "bject: aaa bbb ccc" for the folded and
  // the unfolded line alike.
  for (const Case& c : cases) {
    std::string line = c.Line;
    mail::FoldHeaderLine(line, c.FoldChar, c.Width);
    EXPECT_EQ(line, c.Want) << c.Line << " / " << c.Width;
    // Unfolding gives the line back.
    EXPECT_EQ(mail::GetHeaderValue(line, c.Line.substr(0, 2)),
              mail::GetHeaderValue(c.Line, c.Line.substr(0, 2)))
        << c.Line;
  }
}

}  // namespace
