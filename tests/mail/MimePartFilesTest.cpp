/*
 * Runs the mail functions that work on whole message files: mask lists for content types,
 * dot-stuffing, body text and the tests for calendar and S/MIME messages. Most checks write a
 * small message into a temporary directory, pass its path to the function and compare the text,
 * part details or verdict that comes back. The body text checks share one set of outputs and
 * change their options as they go, so their order matters. Failure is covered too: outputs and
 * target files must stay as they were.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "mail/MailParserUnit.h"
#include "mail/MimeUnit.h"
#include "streams/MimeStreamUnit.h"
#include "streams/RegexUnit.h"
#include "streams/StreamTools.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

using namespace mail;

// Each mask becomes a group of its own between \A and \z, with "*" turned into ".*". Empty masks
// are dropped, and a list with nothing else in it gives an empty pattern.
TEST(MimeMessageFiles, MasksToRegex) {
  EXPECT_EQ(MasksToRegex("text/*;application/pdf", true), "\\A(?:(text/.*)|(application/pdf))\\z");
  EXPECT_EQ(MasksToRegex("", true), "");
  EXPECT_EQ(MasksToRegex(";;", true), "");
  const struct {
    std::string Masks, Type;
    bool Matches;
  } cases[] = {
      {"application/atom+xml", "application/atom+xml", true},
      {"application/atom+xml", "application/atommmxml", false},
      {"text/x.y", "text/xzy", false},
      {"text/plain;", "image/png", false},
      {"text/plain;;image/*", "image/png", true},
      {"text/*", "xtext/plain", false},
      {"text/*", "TEXT/Plain", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(streams::RegexIsMatch(MasksToRegex(c.Masks, true), c.Type, streams::reCaseless),
              c.Matches)
        << c.Masks << " " << c.Type;
  // The last argument alone makes the difference here: the same type and list match with true and
  // not with false.
  EXPECT_TRUE(MatchesMaskList("text/plain", "image/*;text/*", true));
  EXPECT_FALSE(MatchesMaskList("text/plain", "image/*;text/*", false));
  EXPECT_EQ(ProductIdentity(), "Norvane/1.0");
}

TEST(MimeMessageFiles, DotStuffFile) {
  quilltest::TempDir dir;
  const std::string src = dir.file("in"), dst = dir.file("out");
  // A line longer than the reader's pieces with a '.' where a piece starts.
  std::string long_line(streams::TStreamReader::MaxLineLength, 'x');
  // This dot opens the reader's second piece but not a line, so stuffing must leave it single.
  long_line += ".tail";
  const std::string body = ".a\r\n..b\r\nc\r\n" + long_line + "\r\n.\r\n";
  quilltest::WriteFileBytes(src, body);
  ASSERT_TRUE(DotStuffFile(src, false, dst));
  const std::string stuffed = quilltest::ReadFileBytes(dst);
  // Each line that starts with a dot gains one, whether it had one or two before, so removing one
  // dot per line restores the body exactly.
  EXPECT_EQ(stuffed, "..a\r\n...b\r\nc\r\n" + long_line + "\r\n..\r\n");
  ASSERT_TRUE(DotStuffFile(dst, true, dst));  // the same file on both sides
  EXPECT_EQ(quilltest::ReadFileBytes(dst), body);
  // An empty or unreadable source gives false before the target is touched.
  EXPECT_FALSE(DotStuffFile("", false, dst));
  EXPECT_FALSE(DotStuffFile(dir.file("missing"), false, dst));
  EXPECT_EQ(quilltest::ReadFileBytes(dst), body);  // untouched by the failure
  ::chmod(dst.c_str(), 0640);
  // Writing over an existing file must keep its permissions; 0640 was set just before.
  ASSERT_TRUE(DotStuffFile(src, false, dst));
  struct stat st {};
  ::stat(dst.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

class MessageFiles : public ::testing::Test {
 protected:
  // Returns the path, so that a message can be written inside the call that reads it.
  std::string Write(const std::string& Name, const std::string& Text) {
    const std::string f = dir_.file(Name);
    quilltest::WriteFileBytes(f, Text);
    return f;
  }
  quilltest::TempDir dir_;
};

TEST_F(MessageFiles, BodyText) {
  TBodyTextOptions options;
  std::string text;
  // Starts at a value no count can have, so the check below proves it was set.
  int32_t lines = -5;
  TMIMEPartInfo info;
  std::string name;

  EXPECT_TRUE(GetMessageBodyText(Write("untyped", "Subject: x\r\n\r\nline 1\r\nline 2"), text,
                                 lines, options));
  EXPECT_EQ(text, "line 1\r\nline 2");
  // The last line counts although it has no line end.
  EXPECT_EQ(lines, 2);

  const std::string alternative =
      Write("alt",
            "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n"
            "Content-Type: text/html; charset=iso-8859-1\r\n\r\n<p>caf\xE9</p>\r\n"
            "--b\r\nContent-Type: application/pdf; name=\"r.pdf\"\r\n\r\n%PDF\r\n--b--\r\n");
  // With default options the HTML part is chosen, and its iso-8859-1 byte E9 comes back as UTF-8
  // C3 A9.
  EXPECT_TRUE(GetMessageBodyText(alternative, text, lines, options, &info, &name));
  EXPECT_EQ(text, "<p>caf\xC3\xA9</p>");
  EXPECT_EQ(info.PartCharset, "iso-8859-1");
  EXPECT_EQ(info.PartNumber, "1");
  EXPECT_TRUE(info.HasMultipart);

  options.PartMask = "text/*";
  options.Exclude = true;
  EXPECT_TRUE(GetMessageBodyText(alternative, text, lines, options, &info, &name));
  EXPECT_EQ(text, "%PDF");
  EXPECT_EQ(name, "r.pdf");

  // "ab\ncdefgh" takes 9 bytes and the euro sign 3 more, 12 in all. The limit of 10 would cut the
  // sign after its first byte, so it is left out whole.
  TBodyTextOptions capped;
  capped.MaxLength = 10;
  bool truncated = false;
  EXPECT_TRUE(GetMessageBodyText(Write("cap", "Subject: x\r\n\r\nab\ncdefgh\xE2\x82\xAC"), text,
                                 lines, capped, nullptr, nullptr, nullptr, &truncated));
  EXPECT_EQ(text, "ab\ncdefgh");
  EXPECT_TRUE(truncated);
  EXPECT_EQ(lines, 2);

  // A dot-stuffed file read with and without unstuffing.
  const std::string stuffed = Write("stuffed", "Subject: x\r\n\r\n..first\r\nsecond\r\n...\r\n");
  TBodyTextOptions unstuff;
  unstuff.DotUnstuff = true;
  EXPECT_TRUE(GetMessageBodyText(stuffed, text, lines, unstuff));
  EXPECT_EQ(text, ".first\r\nsecond\r\n..");
  EXPECT_TRUE(GetMessageBodyText(stuffed, text, lines, TBodyTextOptions{}));
  EXPECT_EQ(text, "..first\r\nsecond\r\n...");
  // release() gives up the smart pointer's hold on the stream, so the reader has to own it from
  // here on.
  streams::TStreamReader source(streams::TStreamTools::StringToStream("..a\r\nb\r\n").release(),
                                true);
  auto reader = CreateDotUnstuffedReader(source);
  std::string line;
  reader->ReadLine(line);
  EXPECT_EQ(line, ".a");
  reader->ReadLine(line);
  EXPECT_EQ(line, "b");

  // Must exist before the failing call, whose single log entry is counted below.
  quilltest::LogCapture log;
  // Set to show that a failed read leaves the count alone.
  lines = 7;
  EXPECT_FALSE(GetMessageBodyText(dir_.file("missing"), text, lines, options));
  EXPECT_EQ(lines, 7);
  EXPECT_EQ(log.Texts().size(), 1u);
}

// A text/calendar part makes a multipart/mixed message a calendar message, even with a dot-stuffed
// first line, but the same part inside a multipart/report does not.
TEST_F(MessageFiles, Classification) {
  const std::string calendar =
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/calendar\r\n\r\n"
      "..BEGIN:VCALENDAR\r\n--b--\r\n";
  EXPECT_TRUE(IsCalendarMessage(Write("cal", calendar)));
  const std::string report =
      "Content-Type: Multipart/Report; boundary=b\r\n\r\n--b\r\nContent-Type: text/calendar\r\n\r\n"
      "BEGIN:VCALENDAR\r\n--b--\r\n";
  EXPECT_FALSE(IsCalendarMessage(Write("report", report)));
  EXPECT_FALSE(IsCalendarMessage(Write("plain", "Content-Type: text/plain\r\n\r\nhello\r\n")));

  const struct {
    std::string Type;
    bool Smime;
  } cases[] = {{"multipart/signed; protocol=x", true},
               {"application/pkcs7-mime; smime-type=enveloped-data", true},
               {"application/x-pkcs7-signature", true},
               {"multipart/mixed; boundary=b", false}};
  // The type alone decides here; the body is the same in each row.
  for (const auto& c : cases)
    EXPECT_EQ(IsSMIMEMessage(Write("s", "Content-Type: " + c.Type + "\r\n\r\nx\r\n")), c.Smime)
        << c.Type;
}

}  // namespace
