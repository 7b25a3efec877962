// The top-reply hook and text insertion into message bodies.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "mail/MailParserUnit.h"
#include "mail/MimeUnit.h"
#include "mail/TopReplyAnalyzerUnit.h"
#include "streams/StreamTools.h"
#include "tests/support/TempDir.h"

namespace {

using namespace mail;

core::Ref<TMailStructure> Parse(const std::string& Text) {
  // release() gives up the stream, and nothing on this side deletes it afterwards.
  return TMailParser::ParseStream(streams::TStreamTools::StringToStream(Text).release(), true,
                                  false, 0);
}

// Returns a bare pointer that somebody must take over. The tests below put it in a unique_ptr for
// InsertText, but pass it directly to AddTexts.
core::TStream* Text(const std::string& S) {
  return streams::TStreamTools::StringToStream(S).release();
}

TMailStructure* Child(TMimePart* P, int32_t I) {
  return dynamic_cast<TMailStructure*>(P->GetChild(I));
}

// An analyzer whose one rule is a line that starts with ">".
std::shared_ptr<TTopReplyAnalyzer> QuoteAnalyzer(const quilltest::TempDir& Dir) {
  // The file is rewritten on every call, so one directory can serve many analyzers with the same
  // rule. The second path given to Load names a file that is not created here.
  quilltest::WriteFileBytes(Dir.file("rules"), "startswith=>\n");
  auto analyzer = std::make_shared<TTopReplyAnalyzer>();
  analyzer->Load(Dir.file("rules"), Dir.file("none"));
  return analyzer;
}

TEST(MailInsertText, PrefixSuffixAndInsert) {
  auto m = Parse("Content-Type: text/plain; charset=us-ascii\r\n\r\n  old body  \r\n");
  std::unique_ptr<core::TStream> p(Text("Hello"));
  // The stream stays owned by the test. The blanks around "old body" go, and the prefix gets a
  // line of its own.
  m->InsertText(p.get(), nullptr, nullptr, false);
  EXPECT_EQ(m->GetPartText(false), "Hello\r\nold body\r\n");

  // Without an analyzer the insert goes at the end.
  SetTopReplyAnalyzer(nullptr);
  std::unique_ptr<core::TStream> i(Text("inserted"));
  // Works on the body the first call left behind, so "Hello" still leads. An empty line sets the
  // insert apart from the text before it.
  m->InsertText(nullptr, nullptr, i.get(), false);
  EXPECT_EQ(m->GetPartText(false), "Hello\r\nold body\r\n\r\ninserted\r\n");
}

TEST(MailInsertText, InsertGoesBeforeTheQuote) {
  quilltest::TempDir dir;
  // The analyzer is a setting for the whole process, so the test has to clear it again, or later
  // tests would split replies by this rule.
  SetTopReplyAnalyzer(QuoteAnalyzer(dir));
  std::string top, quoted;
  EXPECT_TRUE(SplitTopReply("new\n> old\n", top, quoted));
  EXPECT_EQ(top, "new\n");
  auto m = Parse("Content-Type: text/plain; charset=utf-8\r\n\r\nnew\n> old\n");
  std::unique_ptr<core::TStream> i(Text("INSERT"));
  m->InsertText(nullptr, nullptr, i.get(), false);
  // The top part "new\n" stays as it is, then come an empty line, the insert with its CRLF, and
  // the quote.
  EXPECT_EQ(m->GetPartText(false), "new\n\r\nINSERT\r\n> old\r\n");
  SetTopReplyAnalyzer(nullptr);
  // Without an analyzer nothing is split, and top is emptied instead of keeping "new\n" from the
  // earlier call.
  EXPECT_FALSE(SplitTopReply("new\n> old\n", top, quoted));
  EXPECT_EQ(top, "");
}

TEST(MailInsertText, Charsets) {
  // An ISO-8859-1 part gets the inserted UTF-8 text in its own charset.
  auto latin = Parse(
      "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: "
      "8bit\r\n\r\nold\r\n");
  std::unique_ptr<core::TStream> p(Text("caf\xC3\xA9"));
  latin->InsertText(p.get(), nullptr, nullptr, false);
  // GetBodyText shows the bytes as stored, with é as the single byte E9; GetPartText gives the
  // same text recoded to UTF-8.
  EXPECT_EQ(latin->MimeStream->GetBodyText(), "caf\xE9\r\nold\r\n");
  EXPECT_EQ(latin->GetPartText(false), "caf\xC3\xA9\r\nold\r\n");

  // A us-ascii 7bit part becomes utf-8 and quoted-printable for an 8-bit
  // insert, so that the text survives writing.
  for (const std::string header :
       {"Content-Type: text/plain; charset=US-ASCII\r\nContent-Transfer-Encoding: 7bit\r\n",
        "Subject: untyped\r\n"}) {
    auto ascii = Parse(header + "\r\nold\r\n");
    // The literal is cut before the final e, because \x9F directly followed by e would be read as
    // one longer hex escape.
    std::unique_ptr<core::TStream> s(
        Text("Gr\xC3\xBC\xC3\x9F"
             "e"));
    ascii->InsertText(nullptr, s.get(), nullptr, false);
    // Written out and parsed again, so the checks see the charset and encoding that a receiver
    // would find in the headers.
    auto back = Parse(ascii->AsString(false));
    EXPECT_EQ(back->GetContentType()->Charset, "utf-8") << header;
    EXPECT_EQ(back->GetContentTransferEncoding()->Encoding, meQuoted) << header;
    // The line break that ends the input is not part of the body read back.
    EXPECT_EQ(back->GetPartText(false),
              "old\r\nGr\xC3\xBC\xC3\x9F"
              "e")
        << header;
  }
}

TEST(MailInsertText, AddTexts) {
  auto m = Parse(
      "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain; "
      "charset=utf-8\r\n\r\n"
      "plain\r\n--b\r\nContent-Type: text/html; "
      "charset=utf-8\r\n\r\n<html><body>html</body></html>\r\n--b--\r\n");
  // The plain text goes to the text/plain part and the HTML text to the text/html part; null
  // stands for a text not given.
  auto result = TMailStructure::AddTexts(m.get(), Text("P"), Text("H"), nullptr, nullptr, nullptr,
                                         nullptr, true);
  // This message has parts that can take the texts, so it is changed in place and comes back as
  // the same object.
  EXPECT_EQ(result.get(), m.get());
  EXPECT_EQ(Child(m.get(), 0)->GetPartText(false), "P\r\nplain\r\n");
  // The HTML prefix is wrapped in a document of its own and placed before the old one, not merged
  // into its body.
  EXPECT_EQ(Child(m.get(), 1)->GetPartText(false),
            "<html><body>H</body></html>\r\n<html><body>html</body></html>\r\n");

  // A message that is an attachment as a whole is wrapped.
  auto attachment = Parse(
      "Subject: s\r\nContent-Type: application/pdf\r\nContent-Disposition: "
      "attachment\r\n\r\n%PDF\r\n");
  auto wrapped = TMailStructure::AddTexts(attachment.get(), Text("P"), nullptr, nullptr, nullptr,
                                          nullptr, nullptr, true);
  // A PDF has no text to extend, so a new multipart/mixed root is made, with the text first and
  // the old message as its second part.
  EXPECT_NE(wrapped.get(), attachment.get());
  EXPECT_EQ(
      wrapped->DumpTree(),
      "  MULTIPART/MIXED\n   1 MULTIPART/ALTERNATIVE\n     1.1 TEXT/PLAIN\n   2 APPLICATION/PDF\n");
}

// One thread splits without pause while this one swaps the hook, so a split must keep its analyzer
// alive even when the hook is replaced in the middle.
TEST(MailTopReplyThreaded, HookReplacedWhileSplitting) {
  quilltest::TempDir dir;
  auto first = QuoteAnalyzer(dir);
  SetTopReplyAnalyzer(first);
  std::atomic<bool> stop{false};
  std::atomic<int> splits{0};
  std::thread splitter([&] {
    std::string top, quoted;
    while (!stop) {
      // Either result is right, depending on the hook at that moment; only a split that took place
      // can be checked for its top part.
      if (SplitTopReply("a\n> b\n", top, quoted)) {
        EXPECT_EQ(top, "a\n");
      }
      ++splits;
    }
  });
  // Even rounds clear the hook and odd rounds install a new analyzer, so the last round, 199,
  // leaves one in place for the splits still to come.
  for (int i = 0; i < 200; ++i) SetTopReplyAnalyzer(i % 2 ? QuoteAnalyzer(dir) : nullptr);
  first.reset();  // the hook may hold the last reference now
  while (splits < 100) std::this_thread::yield();
  stop = true;
  // Joined before the function ends, because the lambda refers to stop and splits on this stack.
  splitter.join();
  SetTopReplyAnalyzer(nullptr);
}

TEST(MailInsertText, HtmlToTextOfParts) {
  auto m = Parse("Content-Type: text/html; charset=iso-8859-1\r\n\r\n<p>caf\xE9</p><p>two</p>\r\n");
  const std::string text = m->GetPartText(true);
  EXPECT_NE(text.find("caf\xC3\xA9"), std::string::npos);
  EXPECT_EQ(text.find("<p>"), std::string::npos);
  // With false the markup stays, but the charset is still converted: E9 comes back as C3 A9.
  EXPECT_EQ(m->GetPartText(false), "<p>caf\xC3\xA9</p><p>two</p>");
}

}  // namespace
