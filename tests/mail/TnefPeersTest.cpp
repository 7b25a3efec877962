// TNEF files written by the tests, decoded by the tnef program (Debian
// package tnef): the RTF body it saves (named in the -C folder, with ".rtf" added) equals what
// DecompressRTF makes of the same compressed value.
#include <gtest/gtest.h>

#include <string>

#include "mail/TNEFParserUnit.h"
#include "tests/mail/TnefLzfu.h"
#include "tests/mail/TnefWriter.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

namespace {

bool HaveTnef() {
  return quilltest::RunTool({"tnef", "--version"}).ExitCode >= 0;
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
