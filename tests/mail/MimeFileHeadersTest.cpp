// Header edits of message files in the MIME unit: reading the header block,
// adding, changing and removing headers, and the safe replacement of the
// file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "mail/MimeUnit.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

using quilltest::ReadFileBytes;
using quilltest::WriteFileBytes;

// The names of the entries of Dir.
std::set<std::string> Entries(const std::string& Dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Dir))
    names.insert(entry.path().filename().string());
  return names;
}

std::string Lines(int Count, const std::string& Line) {
  std::string text;
  for (int i = 0; i < Count; ++i) text += Line;
  return text;
}

TEST(MimeFileHeaderBlock, Read) {
  const std::string long_line = "X: " + std::string(70000, 'a') + "\r\n";
  struct Case {
    std::string Content, Block;
    mail::THeaderBlockEnd End;
  } cases[] = {
      {"A: 1\r\nB: 2\r\n\r\nbody\r\n\r\n", "A: 1\r\nB: 2\r\n\r\n", mail::hbeEmptyLine},
      {"A: 1\n\nbody", "A: 1\n\n", mail::hbeEmptyLine},
      {"A: 1\n.\r\nbody", "A: 1\n.\r\n", mail::hbeEmptyLine},
      {"A: 1\n.\nbody", "A: 1\n.\n", mail::hbeEmptyLine},
      // The first line never ends the block.
      {"\r\nA: 1\r\n\r\nbody", "\r\nA: 1\r\n\r\n", mail::hbeEmptyLine},
      {"A: 1\r\n \r\n.x\r\nB", "A: 1\r\n \r\n.x\r\nB", mail::hbeEndOfFile},
      {"A: 1\r\n", "A: 1\r\n", mail::hbeEndOfFile},
      {"", "", mail::hbeEndOfFile},
      // The limits: 65535 bytes, 2048 lines (the line beyond is not used).
      {long_line + "\r\nbody", long_line.substr(0, 65535), mail::hbeLimit},
      {Lines(3000, "X: 1\r\n"), Lines(2048, "X: 1\r\n"), mail::hbeLimit},
      {Lines(2048, "X: 1\r\n"), Lines(2048, "X: 1\r\n"), mail::hbeEndOfFile},
      {Lines(2048, "X: 1\r\n") + "\r\nbody", Lines(2048, "X: 1\r\n"), mail::hbeLimit},
      {Lines(2047, "X: 1\r\n") + "\r\nbody", Lines(2047, "X: 1\r\n") + "\r\n", mail::hbeEmptyLine},
      {Lines(2048, "X: 1\r\n") + "tail", Lines(2048, "X: 1\r\n"), mail::hbeLimit},
  };
  quilltest::TempDir dir;
  const std::string file = dir.file("m.eml");
  for (const Case& c : cases) {
    WriteFileBytes(file, c.Content);
    std::string block = "stale";
    mail::THeaderBlockEnd end = mail::hbeLimit;
    ASSERT_TRUE(mail::ReadFileHeaderBlock(file, block, end)) << c.Content.substr(0, 40);
    EXPECT_TRUE(block == c.Block) << c.Content.substr(0, 40) << ": " << block.size()
                                  << " bytes, not " << c.Block.size();
    EXPECT_EQ(end, c.End) << c.Content.substr(0, 40);
  }
  // An empty line whose line end lies beyond byte 65535.
  const std::string head = "X: " + std::string(65530, 'a') + "\r\n";  // 65535 bytes
  WriteFileBytes(file, head + "\r\nbody");
  std::string block;
  mail::THeaderBlockEnd end;
  ASSERT_TRUE(mail::ReadFileHeaderBlock(file, block, end));
  EXPECT_TRUE(block == head);
  EXPECT_EQ(end, mail::hbeLimit);
  WriteFileBytes(file, head.substr(2) + "\r\nbody");  // its line end is byte 65535
  ASSERT_TRUE(mail::ReadFileHeaderBlock(file, block, end));
  EXPECT_TRUE(block == head.substr(2) + "\r\n");
  EXPECT_EQ(end, mail::hbeEmptyLine);

  EXPECT_FALSE(mail::ReadFileHeaderBlock(dir.file("missing"), block));
  EXPECT_EQ(block, "");
}

class MimeFileHeaderEdit : public ::testing::Test {
 protected:
  // A message with a folded header, and a body longer than one copy block.
  void SetUp() override {
    for (int i = 0; body_.size() < 200000; ++i) body_ += "line " + std::to_string(i) + "\r\n";
    WriteFileBytes(source_, kHeaders + body_);
  }
  static constexpr const char* kHeaders =
      "From: a@b\r\nSubject: first\r\n second\r\nX-One: 1\r\nX-Two: 2\r\n\tmore\r\n\r\n";

  quilltest::TempDir dir_;
  std::string source_ = dir_.file("m.tmp");
  std::string body_;
};

TEST_F(MimeFileHeaderEdit, Add) {
  EXPECT_EQ(mail::AddFileHeader(source_, "X-New: ", "  value \r\n"), source_ + ".tmp");
  EXPECT_EQ(ReadFileBytes(source_ + ".tmp"),
            "From: a@b\r\nSubject: first\r\n second\r\nX-One: 1\r\nX-Two: 2\r\n\tmore\r\n"
            "X-New: value\r\n\r\n" +
                body_);
  EXPECT_EQ(ReadFileBytes(source_), kHeaders + body_);  // the source stays as it was

  const std::string top = dir_.file("top.eml");
  EXPECT_EQ(mail::AddFileHeader(source_, "Received: ", "x", top, true), top);
  EXPECT_EQ(ReadFileBytes(top), std::string("Received: x\r\n") + kHeaders + body_);

  // A line break that does not fold becomes a blank; a fold stays.
  EXPECT_EQ(mail::AddFileHeader(source_, "X-A: ", "v\r\nBcc: m@x\n\r\n\r\nbody\r\n w", top), top);
  EXPECT_NE(ReadFileBytes(top).find("\r\n\tmore\r\nX-A: v Bcc: m@x   body\r\n w\r\n\r\nline 0"),
            std::string::npos);
  EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{"m.tmp", "m.tmp.tmp", "top.eml"}));
}

TEST_F(MimeFileHeaderEdit, ChangeAndRemove) {
  const std::string out = dir_.file("out.eml");
  // A folded header becomes one line; only the first match changes.
  EXPECT_EQ(mail::ChangeFileHeader(source_, "Subject: ", "new", false, out), out);
  EXPECT_EQ(ReadFileBytes(out),
            "From: a@b\r\nSubject: new\r\nX-One: 1\r\nX-Two: 2\r\n\tmore\r\n\r\n" + body_);
  EXPECT_EQ(mail::ChangeFileHeader(source_, "x-two:", " 3", false, out), out);
  EXPECT_EQ(ReadFileBytes(out),
            "From: a@b\r\nSubject: first\r\n second\r\nX-One: 1\r\nx-two:3\r\n\r\n" + body_);
  // The first line, in another case.
  EXPECT_EQ(mail::ChangeFileHeader(source_, "FROM: ", "c@d", false, out), out);
  EXPECT_EQ(ReadFileBytes(out).substr(0, 30), "FROM: c@d\r\nSubject: first\r\n se");
  // Removing a folded header; a missing one, with and without AddIfMissing.
  EXPECT_EQ(mail::RemoveFileHeader(source_, "X-Two:", out), out);
  EXPECT_EQ(ReadFileBytes(out),
            "From: a@b\r\nSubject: first\r\n second\r\nX-One: 1\r\n\r\n" + body_);
  EXPECT_EQ(mail::ChangeFileHeader(source_, "X-Missing: ", "v", false, out), out);
  EXPECT_EQ(ReadFileBytes(out), kHeaders + body_);
  EXPECT_EQ(mail::ChangeFileHeader(source_, "X-Missing: ", "v", true, out), out);
  EXPECT_EQ(ReadFileBytes(out),
            "From: a@b\r\nSubject: first\r\n second\r\nX-One: 1\r\nX-Two: "
            "2\r\n\tmore\r\nX-Missing: v\r\n\r\n" +
                body_);
  // Masks match names with their colon, case-sensitively.
  EXPECT_EQ(mail::RemoveFileHeader(source_, "X-*", out, true), out);
  EXPECT_EQ(ReadFileBytes(out), "From: a@b\r\nSubject: first\r\n second\r\n\r\n" + body_);
  EXPECT_EQ(mail::ChangeFileHeader(source_, " X-T* ", "v", false, out, false, true), out);
  EXPECT_EQ(ReadFileBytes(out),
            "From: a@b\r\nSubject: first\r\n second\r\nX-One: 1\r\nX-Two:v\r\n\r\n" + body_);
  EXPECT_EQ(mail::RemoveFileHeader(source_, "x-*", out, true), out);
  EXPECT_EQ(ReadFileBytes(out), kHeaders + body_);
}

TEST_F(MimeFileHeaderEdit, InPlace) {
  // A file without extension is its own default output: replaced safely.
  const std::string plain = dir_.file("message");
  WriteFileBytes(plain, kHeaders + body_);
  chmod(plain.c_str(), 0640);
  const std::string link = dir_.file("link");
  ASSERT_EQ(symlink("message", link.c_str()), 0);
  EXPECT_EQ(mail::AddFileHeader(plain, "X-New: ", "1"), plain);
  EXPECT_EQ(mail::RemoveFileHeader(link, "X-New:", link), link);
  EXPECT_EQ(mail::ChangeFileHeader(plain, "X-One: ", "one", false), plain);
  EXPECT_EQ(
      ReadFileBytes(plain),
      "From: a@b\r\nSubject: first\r\n second\r\nX-One: one\r\nX-Two: 2\r\n\tmore\r\n\r\n" + body_);
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));  // the link stays, the file behind it changed
  ASSERT_EQ(stat(plain.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{"m.tmp", "message", "link"}));

  // A one-line file without a line end gets its new header on a line of its own.
  WriteFileBytes(plain, "Subject: x");
  EXPECT_EQ(mail::AddFileHeader(plain, "X-A: ", "v"), plain);
  EXPECT_EQ(ReadFileBytes(plain), "Subject: x\r\nX-A: v\r\n");
}

TEST_F(MimeFileHeaderEdit, Failures) {
  quilltest::LogCapture log;
  const std::string out = dir_.file("out.eml");
  // The source is opened first: a missing one creates nothing.
  EXPECT_EQ(mail::AddFileHeader(dir_.file("missing.eml"), "X: ", "v", out), "");
  EXPECT_EQ(mail::ChangeFileHeader(dir_.file("missing.eml"), "X: ", "v", true, out), "");
  // Header names that would end the line or match any line.
  EXPECT_EQ(mail::AddFileHeader(source_, "X-A: v\r\nBcc: ", "m@x", out), "");
  EXPECT_EQ(mail::ChangeFileHeader(source_, "X-A\n", "v", true, out), "");
  EXPECT_EQ(mail::ChangeFileHeader(source_, "  ", "v", true, out), "");
  // A header block cut by a limit: the new line would land in the data.
  const std::string capped = dir_.file("capped.eml");
  WriteFileBytes(capped, "X: " + std::string(70000, 'a') + "\r\n\r\nbody");
  EXPECT_EQ(mail::AddFileHeader(capped, "X-A: ", "v", out), "");
  EXPECT_EQ(mail::RemoveFileHeader(capped, "X:", out), "");
  // An output folder that does not exist.
  EXPECT_EQ(mail::AddFileHeader(source_, "X-A: ", "v", dir_.file("no/such/dir/out.eml")), "");

  EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{"m.tmp", "capped.eml"}));
  EXPECT_EQ(ReadFileBytes(source_), kHeaders + body_);
  const std::string missing = dir_.file("missing.eml");
  EXPECT_EQ(log.Texts(),
            (std::vector<std::string>{
                "Mime Class: Could not add file header (" + missing + "->" + out + ")",
                "Mime Class: Could not change file header (" + missing + "->" + out + ")",
                "Mime Class: Could not add file header (" + source_ + "->" + out + ")",
                "Mime Class: Could not change file header (" + source_ + "->" + out + ")",
                "Mime Class: Could not change file header (" + source_ + "->" + out + ")",
                "Mime Class: Could not add file header (" + capped + "->" + out + ")",
                "Mime Class: Could not change file header (" + capped + "->" + out + ")",
                "Mime Class: Could not add file header (" + source_ + "->" +
                    dir_.file("no/such/dir/out.eml") + ")",
            }));

  // The block replacement itself.
  EXPECT_FALSE(mail::ReplaceFileHeaderBlock(source_, out, -1, "X"));
  EXPECT_FALSE(mail::ReplaceFileHeaderBlock(dir_.file("missing.eml"), out, 0, "X"));
  EXPECT_TRUE(mail::ReplaceFileHeaderBlock(source_, out, 1 << 30, "only"));
  EXPECT_EQ(ReadFileBytes(out), "only");
}

}  // namespace
