/*
 * Checks the stream classes by driving them with known bytes and comparing what comes back, what
 * lands in the underlying stream or file, and the position after each step. A typical test writes,
 * repositions, then drains the rest through ReadAll. Inner braces bound a stream's lifetime,
 * because flushing, deleting a file, freeing a wrapped stream or closing a descriptor happens in a
 * destructor and is checked after the closing brace. Exceptions are compared as text of the form
 * "Class: message" through MessageOf.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/Streams.h"
#include "crypto/Hash.h"
#include "streams/StreamClasses.h"
#include "system/FileLayer.h"
#include "system/SafeCalls.h"
#include "system/SystemPaths.h"
#include "tests/streams/PeerTools.h"
#include "tests/streams/StreamFixtures.h"
#include "tests/streams/TestData.h"
#include "tests/support/Exceptions.h"
#include "tests/support/TempDir.h"

using core::TMemoryStream;
using streams::TStreamTools;

namespace {

std::unique_ptr<TMemoryStream> MemoryOf(const std::string& Data) {
  auto stream = TStreamTools::StringToStream(Data);
  return stream;
}

// Reads from the current position to the end, so callers seek first; after a seek to 4 bytes
// before the end it gives just those 4.
std::string ReadAll(core::TStream& Stream) {
  return TStreamTools::StreamToString(&Stream, 0, -1);
}

// Masks off the file type and keeps the permission, set-id and sticky bits. A failed stat gives 0,
// which cannot pass for the expected 0600.
mode_t ModeOf(const std::string& Path) {
  struct stat st {};
  return ::stat(Path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(VirtualFileStream, MovesToAFileAtTheThreshold) {
  streams::TVirtualFileStream stream(100);
  const std::string data = streamstest::RandomData(100);
  EXPECT_EQ(stream.Write(data.data(), 99), 99);
  EXPECT_TRUE(stream.IsInMemory());
  EXPECT_EQ(stream.FileName(), "");
  stream.SetPosition(50);
  // The 99 bytes held plus this 1 reach the threshold of 100, although the size stays 99. The byte
  // written equals the one already at 50, so the final comparison with data still holds.
  EXPECT_EQ(stream.Write(data.data() + 50, 1), 1);  // overwriting counts as appending
  EXPECT_FALSE(stream.IsInMemory());
  EXPECT_EQ(stream.GetPosition(), 51);  // the move keeps the position
  stream.SetPosition(99);
  EXPECT_EQ(stream.Write(data.data() + 99, 1), 1);
  stream.SetPosition(0);
  EXPECT_EQ(ReadAll(stream), data);
  EXPECT_EQ(stream.GetSize(), 100);
}

// The spill file: made only at the move, in the temporary folder, mode 0600,
// and gone with the stream.
TEST(VirtualFileStream, SpillFileIsPrivateAndTemporary) {
  // Declared outside the block so that the path can still be tested once the stream is gone.
  std::string name;
  {
    streams::TVirtualFileStream stream(10);
    stream.WriteString("12345");
    stream.WriteString("67890");
    // Asked for after the second write, because 5 + 5 bytes reach the threshold of 10 and the name
    // is empty before that.
    name = stream.FileName();
    ASSERT_FALSE(name.empty());
    // With a start position of 0, rfind can match at index 0 alone, which makes this a prefix
    // test.
    EXPECT_EQ(name.rfind(sys::GetTempDir(), 0), 0u) << name;
    EXPECT_TRUE(quilltest::PathExists(name));
    EXPECT_EQ(ModeOf(name), 0600u);
    stream.WriteString("abc");
    stream.SetPosition(0);  // the seek makes the buffered bytes reach the file
    EXPECT_EQ(quilltest::ReadFileBytes(name), "1234567890abc");
  }
  EXPECT_FALSE(quilltest::PathExists(name));
}

TEST(VirtualFileStream, AGivenNameThatExistsKeepsTheStreamInMemory) {
  quilltest::TempDir dir;
  const std::string taken = dir.file("taken");
  quilltest::WriteFileBytes(taken, "keep me");
  // A symbolic link at the given name must count as taken too; following it would let the spill
  // overwrite the file it points to.
  ASSERT_EQ(::symlink(taken.c_str(), dir.file("link").c_str()), 0);
  for (const std::string& name : {taken, dir.file("link")}) {
    streams::TVirtualFileStream stream(name, 8);
    stream.WriteString("1234567");
    stream.SetPosition(3);
    // The 7 bytes held plus 1 reach the threshold of 8, so this write attempts the move. The first
    // 14 characters are the class name and its colon; the rest of the message is left unchecked.
    EXPECT_EQ(quilltest::MessageOf([&] { stream.WriteString("x"); }).substr(0, 14),
              "EFCreateError:");
    EXPECT_TRUE(stream.IsInMemory());
    EXPECT_EQ(stream.GetPosition(), 3);
    // Arguments 0, 0 give the whole stream even though the position is 3, unlike the 0, -1 in
    // ReadAll.
    EXPECT_EQ(TStreamTools::StreamToString(&stream, 0, 0), "1234567");
  }
  EXPECT_EQ(quilltest::ReadFileBytes(taken), "keep me");

  const std::string fresh = dir.file("fresh");
  {
    streams::TVirtualFileStream stream(fresh, 4);
    stream.WriteString("0123456789");
    EXPECT_EQ(stream.FileName(), fresh);
    EXPECT_EQ(ModeOf(fresh), 0600u);
  }
  // A file created under a name the caller chose is deleted with the stream, just like a temporary
  // one.
  EXPECT_FALSE(quilltest::PathExists(fresh));
}

TEST(SmartMemoryStream, DoublesItsCapacity) {
  streams::TSmartMemoryStream stream;
  std::vector<int64_t> capacities;
  const std::string piece(1000, 'm');
  for (int i = 0; i < 10; ++i) {
    stream.WriteString(piece);
    // Records a capacity when it changes. Writes of 1000 bytes outgrow 2048 at 3000, 4096 at 5000
    // and 8192 at 9000, which gives the four values expected below.
    if (capacities.empty() || capacities.back() != stream.GetCapacity()) {
      capacities.push_back(stream.GetCapacity());
    }
  }
  EXPECT_EQ(capacities, (std::vector<int64_t>{2048, 4096, 8192, 16384}));
  EXPECT_EQ(stream.DataString(), std::string(10000, 'm'));
  streams::TCapacityMemoryStream preset;
  preset.SetCapacity(5000);
  preset.WriteString(std::string(5000, 'c'));
  EXPECT_EQ(preset.GetCapacity(), 5000);
}

TEST(BufferedStream, ReadsWritesAndSeeks) {
  const std::string data = streamstest::TextData(200000);
  // At most 700 bytes arrive per Read, so a short read while filling the buffer must not be taken
  // for the end of the data.
  streamstest::TChunkySource source(data, {700});
  {
    streams::TBufferedStream stream(&source, false);
    std::string bytes;
    char c;
    while (stream.Read(&c, 1) == 1) bytes += c;  // the one-byte path
    EXPECT_EQ(bytes, data);
    EXPECT_EQ(stream.GetPosition(), int64_t(data.size()));
    // Writes wait in the buffer until a seek.
    stream.WriteString("tail");
    EXPECT_EQ(source.GetSize(), int64_t(data.size()));
    // The answer is right only if the pending "tail" is flushed before the end is measured: size +
    // 4 - 4.
    EXPECT_EQ(stream.Seek(-4, core::soEnd), int64_t(data.size()));
    EXPECT_EQ(ReadAll(stream), "tail");
    stream.WriteString("!");
  }
  EXPECT_EQ(source.DataString(), data + "tail!");  // destruction flushes
}

TEST(DoubleStream, ConcatenatesTwoStreams) {
  streams::TDoubleStream stream(MemoryOf("abc").release(), MemoryOf("defgh").release(), true);
  char buffer[8];
  // A Read stops at the seam between the two streams, so 8 requested bytes yield 3 and the next
  // call continues with the second stream.
  EXPECT_EQ(stream.Read(buffer, 8), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_EQ(stream.Read(buffer, 8), 5);
  EXPECT_EQ(std::string(buffer, 5), "defgh");
  EXPECT_EQ(stream.Seek(4, core::soBeginning), 4);
  EXPECT_EQ(stream.Read(buffer, 1), 1);
  EXPECT_EQ(buffer[0], 'e');
  EXPECT_EQ(stream.Seek(0, core::soEnd), 8);
  EXPECT_EQ(stream.Seek(-7, core::soCurrent), 1);
  EXPECT_EQ(ReadAll(stream), "bcdefgh");
  // A seek before the start is refused with -1 and leaves the position at 8, where ReadAll ended.
  EXPECT_EQ(stream.Seek(-1, core::soBeginning), -1);
  EXPECT_EQ(stream.GetPosition(), 8);
  EXPECT_EQ(quilltest::MessageOf([&] { stream.Write("x", 1); }),
            "EStreamError: Write not allowed in TDoubleStream");
}

// A window of 10 bytes at 100 of a 1000-byte stream: every origin is held to
// the window, and nothing outside it is ever read.
TEST(StreamInStream, WindowHoldsEveryOrigin) {
  std::string data(1000, '.');
  for (int i = 0; i < 10; ++i) data[size_t(100 + i)] = char('0' + i);
  auto parent = MemoryOf(data);
  // Both bounds are inclusive: 100 to 109 makes 10 bytes.
  streams::TStreamInStream window(parent.get(), 100, 109, false);
  EXPECT_EQ(window.WindowLength(), 10);
  char buffer[64];
  parent->SetPosition(20);  // a parent before the window reads from its start
  EXPECT_EQ(window.Read(buffer, 50), 10);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  EXPECT_EQ(window.Read(buffer, 50), 0);
  // The order matters, since the soCurrent rows start from the previous result: -50 from 7 is held
  // at 0, then 4 from 0 gives 4. The last row starts at 0 and must be clamped to 10 without
  // overflowing when the window's start of 100 comes into play.
  const struct {
    int64_t Offset;
    core::TSeekOrigin Origin;
    int64_t Expected;
  } seeks[] = {
      {0, core::soEnd, 10},      {5000, core::soBeginning, 10}, {-3, core::soEnd, 7},
      {-50, core::soCurrent, 0}, {4, core::soCurrent, 4},       {-500, core::soBeginning, 0},
      {20, core::soEnd, 10},     {-2000, core::soEnd, 0},       {INT64_MAX, core::soCurrent, 10},
  };
  for (const auto& s : seeks) {
    EXPECT_EQ(window.Seek(s.Offset, s.Origin), s.Expected) << s.Offset << " from " << s.Origin;
    EXPECT_EQ(parent->GetPosition(), 100 + s.Expected);
  }
  window.Seek(-2, core::soEnd);
  EXPECT_EQ(window.Read(buffer, 50), 2);
  EXPECT_EQ(std::string(buffer, 2), "89");
  // Writes are held to the window too.
  window.SetPosition(8);
  // From 8 there is room for 2 of the 4 bytes. The substring checked next includes two parent
  // bytes on each side to show they are untouched.
  EXPECT_EQ(window.Write("ABCD", 4), 2);
  EXPECT_EQ(parent->DataString().substr(98, 14), "..01234567AB..");

  parent->SetPosition(995);
  streams::TStreamInStream tail(parent.get(), 100, false);  // from the position
  // The length is the one asked for, although the parent has just 5 bytes left after 995.
  EXPECT_EQ(tail.WindowLength(), 100);
  EXPECT_EQ(ReadAll(tail), ".....");
  // A start of -1 means no window, so the end is the parent's own, 1000.
  streams::TStreamInStream plain(parent.get(), -1, 0, false);
  EXPECT_EQ(plain.Seek(0, core::soEnd), 1000);
}

// A holder-less wrapper always frees its stream; with a holder only the
// holder goes, unless the wrapper owns the stream too.
TEST(StreamWrapper, FreesWhatItHolds) {
  struct TTracked : TMemoryStream {
    explicit TTracked(int& Count) : count(Count) {}
    ~TTracked() override { ++count; }
    int& count;
  };
  const struct {
    bool WithHolder, Owns;
    int StreamFreed, HolderFreed;
  } cases[] = {{false, false, 1, 0}, {false, true, 1, 0}, {true, false, 0, 1}, {true, true, 1, 1}};
  for (const auto& c : cases) {
    int stream_freed = 0, holder_freed = 0;
    auto* stream = new TTracked(stream_freed);
    auto* holder = c.WithHolder ? new TTracked(holder_freed) : nullptr;
    {
      streams::TStreamWrapper wrapper(stream, holder, c.Owns);
      wrapper.WriteString("wrapped");
      wrapper.SetPosition(0);
      EXPECT_EQ(ReadAll(wrapper), "wrapped");
    }
    EXPECT_EQ(stream_freed, c.StreamFreed);
    EXPECT_EQ(holder_freed, c.HolderFreed);
    // Needed where a holder was given without ownership: the wrapper left the stream alone. In the
    // other cases deleting it here would free it twice.
    if (stream_freed == 0) delete stream;
  }
}

TEST(HashStream, DigestsWhatIsWritten) {
  for (const char* tool : {"md5sum", "sha1sum"}) {
    if (!streamstest::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  // The length is not a multiple of the 64-byte block of MD5 and SHA-1, so a partial block of 33
  // bytes is left for the digest to finish.
  const std::string data = streamstest::RandomData(100001);
  const struct {
    const crypto::THashClass& Class;
    const char* Tool;
  } cases[] = {{crypto::THash_MD5::Class(), "md5sum"}, {crypto::THash_SHA1::Class(), "sha1sum"}};
  for (const auto& c : cases) {
    const std::string expected = streamstest::ToolDigest(c.Tool, data);
    ASSERT_NE(expected, "") << c.Tool;
    streams::THashStream sink(c.Class);
    auto source = MemoryOf(data);
    EXPECT_EQ(TStreamTools::CopyStream(source.get(), &sink, 0, 0), int64_t(data.size()));
    const std::string digest = sink.GetDigest();
    EXPECT_EQ(digest, expected);
    EXPECT_EQ(sink.GetDigest(), digest);
    EXPECT_EQ(sink.Write("late", 4), 0);  // finished: nothing more digested
    EXPECT_EQ(sink.GetDigest(), digest);
    char c1;
    EXPECT_EQ(sink.Read(&c1, 1), 0);
    EXPECT_EQ(sink.Seek(0, core::soCurrent), -1);
  }
}

TEST(TextStream, WritesIntoATextFile) {
  quilltest::TempDir dir;
  sys::TTextFile file;
  sys::AssignFile(file, dir.file("text"));
  sys::Rewrite(file);
  ASSERT_EQ(sys::IOResult(), 0);
  {
    streams::TTextStream stream(file, false);
    EXPECT_EQ(stream.Write("line one\n", 9), 9);
    EXPECT_EQ(TStreamTools::WriteString(std::string("b\0c", 3), &stream), 3);
    char c;
    EXPECT_EQ(quilltest::MessageOf([&] { stream.Read(&c, 1); }), "Exception: Not supported");
    EXPECT_EQ(quilltest::MessageOf([&] { stream.GetPosition(); }), "Exception: Not supported");
  }
  sys::WriteLn(file, "after");  // still open
  { streams::TTextStream closing(file, true); }
  EXPECT_FALSE(file.IsOpen());
  // The explicit length of 18 (9 + 3 + 6) keeps the text after the embedded 0 byte in the
  // comparison.
  EXPECT_EQ(quilltest::ReadFileBytes(dir.file("text")), std::string("line one\nb\0cafter\n", 18));

  // A full disk raises the I/O error once the file hands its buffer on.
  sys::TTextFile full;
  // This device opens normally and fails writes with "no space left", so the error appears at the
  // write and not at Rewrite.
  sys::AssignFile(full, "/dev/full");
  sys::Rewrite(full);
  if (sys::IOResult() != 0) GTEST_SKIP() << "/dev/full cannot be opened";
  streams::TTextStream stream(full, true);
  const std::string block(10000, 'f');
  EXPECT_EQ(quilltest::MessageOf([&] { TStreamTools::WriteString(block, &stream); }),
            "EInOutError: Disk Full");
  EXPECT_EQ(sys::IOResult(), 0);  // raised, so nothing stays pending
}

TEST(FileHandleStream, ReadsWritesAndSeeks) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  {
    streams::TFileHandleStream reader(pipe_fds[0], true);
    streams::TFileHandleStream writer(pipe_fds[1], true);
    EXPECT_EQ(writer.Write("piped", 5), 5);
    char buffer[16];
    // Returns the 5 bytes available instead of waiting for 16.
    EXPECT_EQ(reader.Read(buffer, 16), 5);
    EXPECT_EQ(std::string(buffer, 5), "piped");
    EXPECT_EQ(reader.Seek(0, core::soBeginning), -1);  // a pipe cannot seek
  }
  // Checked before anything else is opened, because a new descriptor could reuse this number and
  // make it look open.
  EXPECT_EQ(::fcntl(pipe_fds[0], F_GETFD), -1);  // owned: closed

  quilltest::TempDir dir;
  quilltest::WriteFileBytes(dir.file("f"), "0123456789");
  const int fd = sys::SafeOpen(dir.file("f").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  {
    streams::TFileHandleStream file(fd, false);
    EXPECT_EQ(file.Seek(-3, core::soEnd), 7);
    EXPECT_EQ(ReadAll(file), "789");
    EXPECT_EQ(file.GetSize(), 10);
  }
  // Equality with FD_CLOEXEC also shows that SafeOpen sets that flag, since the call above passes
  // O_RDWR alone.
  EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);  // not owned: still open
  sys::SafeClose(fd);
}

}  // namespace
