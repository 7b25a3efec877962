#include <gtest/gtest.h>

#include <string>

#include "core/Streams.h"
#include "streams/StreamTools.h"
#include "tests/support/TempDir.h"

using core::TMemoryStream;
using streams::TStreamTools;

namespace {

std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + i % 26);
  return s;
}

void Fill(TMemoryStream& m, const std::string& data) {
  m.WriteString(data);
  m.SetPosition(0);
}

// A stream that takes no bytes at all.
class TFullStream : public TMemoryStream {
 public:
  int32_t Write(const void*, int32_t) override { return 0; }
};

TEST(StreamTools, CopyStreamSections) {
  const std::string data = Bytes(50);
  const struct {
    int64_t Start, Size, StartPosition;
    std::string Expected;
  } cases[] = {
      {10, 100, 0, data.substr(10)},  // a Size beyond the end copies the rest
      {10, 5, 0, data.substr(10, 5)},
      {0, 0, 0, data},
      {-1, 0, 20, data.substr(20)},  // from the current position
      {-1, 3, 20, data.substr(20, 3)},
      {50, 0, 0, ""},
      {-1, 0, 50, ""},
  };
  for (const auto& c : cases) {
    TMemoryStream src, dst;
    Fill(src, data);
    src.SetPosition(c.StartPosition);
    dst.WriteString(">");
    EXPECT_EQ(TStreamTools::CopyStream(&src, &dst, c.Start, c.Size), int64_t(c.Expected.size()));
    EXPECT_EQ(dst.DataString(), ">" + c.Expected);
  }
}

TEST(StreamTools, CopyStreamOverManyChunks) {
  const std::string data = Bytes(65535 * 3 + 17);
  TMemoryStream src, dst;
  Fill(src, data);
  EXPECT_EQ(TStreamTools::CopyStream(&src, &dst, 0, 0), int64_t(data.size()));
  EXPECT_EQ(dst.DataString(), data);
  TMemoryStream part;
  EXPECT_EQ(TStreamTools::CopyStream(&src, &part, 1, 65535 * 2), 65535 * 2);
  EXPECT_EQ(part.DataString(), data.substr(1, 65535 * 2));
  EXPECT_EQ(src.GetPosition(), 1 + 65535 * 2);
}

TEST(StreamTools, CopyStreamStopsAtAWriteThatTakesNothing) {
  TMemoryStream src;
  Fill(src, Bytes(100));
  TFullStream full;
  EXPECT_EQ(TStreamTools::CopyStream(&src, &full, 0, 0), 0);
  EXPECT_EQ(TStreamTools::CopyStream(nullptr, &full, 0, 0), 0);
  EXPECT_EQ(TStreamTools::CopyStream(&src, nullptr, 0, 0), 0);
}

TEST(StreamTools, CopyStreamBetweenFiles) {
  quilltest::TempDir dir;
  quilltest::WriteFileBytes(dir.file("in"), Bytes(200000));
  {
    core::TFileStream in(dir.file("in"), core::fmOpenRead);
    core::TFileStream out(dir.file("out"), core::fmCreate);
    out.WriteString("head:");
    EXPECT_EQ(TStreamTools::CopyStream(&in, &out, 100, 0), 199900);
  }
  EXPECT_EQ(quilltest::ReadFileBytes(dir.file("out")), "head:" + Bytes(200000).substr(100));
}

}  // namespace
