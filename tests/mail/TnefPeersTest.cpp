// TNEF files written by the tests, decoded by the tnef program (Debian
// package tnef) and by ytnef (ytnef-tools): the attachments both extract
// equal our parts' names and bodies, and the RTF body tnef saves (named in
// the -C folder, with ".rtf" added) equals what DecompressRTF makes of the
// same compressed value.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "mail/MailParserUnit.h"
#include "mail/TNEFParserUnit.h"
#include "tests/mail/TnefLzfu.h"
#include "tests/mail/TnefMessages.h"
#include "tests/mail/TnefWriter.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

namespace {

bool HaveTnef() {
  return quilltest::RunTool({"tnef", "--version"}).ExitCode >= 0;
}

bool HaveYtnef() {
  return quilltest::RunTool({"ytnef", "-h"}).ExitCode >= 0;
}

TEST(TnefPeers, CompressedRtfBodyMatchesTheTnefProgram) {
  if (!HaveTnef()) GTEST_SKIP() << "tnef not found (Debian package tnef)";
  std::string long_text = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Arial;}}\r\n";
  for (int i = 0; long_text.size() < 12000; ++i)
    long_text += "\\pard\\f0\\fs20 Line " + std::to_string(i % 97) + " of the body\\par\r\n";
  long_text += "}";
  const std::string texts[] = {
      "{\\rtf1\\ansi\\mac\\deff0\\deftab720 Hello}",
      std::string("{\\rtf1 ") + std::string(300, '*') + "}",
      long_text,
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    quilltest::TempDir dir;
    const std::string value = tneftest::CompressedRtfValue(text);
    quilltest::WriteFileBytes(dir.file("winmail.dat"), tneftest::MessageWithCompressedRtf(value));
    const auto run = quilltest::RunTool({"tnef", "--save-body=body", "--body-pref=r", "-C",
                                         dir.path(), "-f", dir.file("winmail.dat")});
    ASSERT_TRUE(run.Ok()) << run.Err;
    EXPECT_EQ((run.Out + run.Err).find("CRC"), std::string::npos) << run.Out << run.Err;
    const std::string ours =
        mail::DecompressRTF(std::string_view(value).substr(16), uint32_t(text.size()));
    EXPECT_EQ(ours, text);
    EXPECT_EQ(quilltest::ReadFileBytes(dir.file("body.rtf")), ours);
  }
}

}  // namespace

namespace {

// The files a peer wrote into Dir, by name.
std::map<std::string, std::string> FilesIn(const std::string& Dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(Dir))
    if (entry.is_regular_file())
      files[entry.path().filename().string()] = quilltest::ReadFileBytes(entry.path().string());
  return files;
}

// Names and sizes in full; bytes compared without printing them.
void ExpectSameFiles(const std::map<std::string, std::string>& Peer,
                     const std::map<std::string, std::string>& Ours) {
  std::map<std::string, size_t> peer_sizes, our_sizes;
  for (const auto& [name, bytes] : Peer) peer_sizes[name] = bytes.size();
  for (const auto& [name, bytes] : Ours) our_sizes[name] = bytes.size();
  ASSERT_EQ(peer_sizes, our_sizes);
  for (const auto& [name, bytes] : Ours) EXPECT_TRUE(Peer.at(name) == bytes) << name;
}

TEST(TnefPeers, AttachmentsMatchTheTnefProgram) {
  if (!HaveTnef()) GTEST_SKIP() << "tnef not found (Debian package tnef)";
  std::string big(150000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 31) ^ (i >> 7));
  const struct {
    std::string Name;
    std::string Bytes;
  } attachments[] = {
      {"report.txt", "Line one\r\nLine two\r\n"},
      {"data.bin", big},
      {"one byte", "x"},
      {"image one.png", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(300, '\x7F')},
  };
  std::string version, codepages;
  tneftest::PutLE32(version, 0x00010000);
  tneftest::PutLE32(codepages, 1252);
  tneftest::PutLE32(codepages, 0);
  tneftest::TnefWriter w;
  w.Attribute(1, 0x9006, 8, version)
      .Attribute(1, 0x9007, 6, codepages)
      .Attribute(1, 0x8004, 1, std::string("Peer test\0", 10))
      .Attribute(1, 0x9003, 6, tneftest::MapiBlock().String8(0x1000, "Body text").Data());
  for (const auto& a : attachments) {
    tneftest::AddAttachment(w, a.Name, a.Bytes);
    w.Attribute(2, 0x9005, 6, tneftest::MapiBlock().String8(0x3707, a.Name).Data());
  }
  quilltest::TempDir dir;
  quilltest::WriteFileBytes(dir.file("winmail.dat"), w.Data());

  auto m = tneftest::ParseMessage(tneftest::MessageWithTnef(w.Data()));
  mail::TMailStructure* t = tneftest::TnefTarget(m.get());
  ASSERT_NE(t, nullptr);
  std::map<std::string, std::string> ours;
  for (int32_t i = 0; i < t->ChildCount(); ++i) {
    mail::TMailStructure* part = tneftest::Child(t, i);
    if (auto* d = part->GetContentDisposition(); d && d->DispositionType == "attachment")
      ours[part->GetContentType()->Name] = part->MimeStream->GetBodyText();
  }
  ASSERT_EQ(ours.size(), std::size(attachments));

  std::filesystem::create_directory(dir.file("tnef"));
  const auto run =
      quilltest::RunTool({"tnef", "-C", dir.file("tnef"), "-f", dir.file("winmail.dat")});
  ASSERT_TRUE(run.Ok()) << run.Err;
  ExpectSameFiles(FilesIn(dir.file("tnef")), ours);

  // ytnef saves an attachment only when its rendering data is an attribute
  // of the byte type, as TNEF writers make it, and writes blanks in file
  // names as '_'; it returns the number of files it could not parse.
  if (!HaveYtnef()) GTEST_SKIP() << "ytnef not found (Debian package ytnef-tools)";
  std::filesystem::create_directory(dir.file("ytnef"));
  const auto yrun = quilltest::RunTool({"ytnef", "-f", dir.file("ytnef"), dir.file("winmail.dat")});
  ASSERT_TRUE(yrun.Ok()) << yrun.Err;
  std::map<std::string, std::string> underscored;
  for (const auto& [name, bytes] : ours) {
    std::string saved = name;
    std::replace(saved.begin(), saved.end(), ' ', '_');
    underscored[saved] = bytes;
  }
  ExpectSameFiles(FilesIn(dir.file("ytnef")), underscored);
}

}  // namespace
