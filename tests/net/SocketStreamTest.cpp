// The socket stream (reads, writes, its one seek) and whole streams and
// files sent through it, plain and deflated, whole and in part, to a peer
// that takes everything and to one that closes half-way.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <future>
#include <random>
#include <string>

#include "core/Streams.h"
#include "net/SocketsUnit.h"
#include "streams/StreamTools.h"
#include "tests/net/LoopbackServer.h"
#include "tests/support/Exceptions.h"
#include "tests/support/TempDir.h"

namespace {

using net::TCustomWinSocket;
using net::TSocketStream;

// Feeds the whole input at once and empties the output buffer after each call. Input that is cut
// short ends the loop with Z_BUF_ERROR and damaged input with another error, so the check after
// the loop catches both.
std::string Inflate(const std::string& Data) {
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  // The cast is needed because next_in may be declared without const; inflate only reads the
  // input.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
  z.avail_in = uInt(Data.size());
  std::string out;
  char buffer[65536];
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof(buffer);
    status = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof(buffer) - z.avail_out);
  }
  EXPECT_EQ(status, Z_STREAM_END) << "one complete zlib stream";
  inflateEnd(&z);
  return out;
}

std::string RandomBytes(size_t Count) {
  // The fixed seed gives the same bytes on every run. Sixteen values out of 256 carry four bits
  // each, so deflating can save about half.
  std::mt19937 random(7);
  std::string data(Count, '\0');
  for (char& c : data) c = char(random() % 16);  // compressible, not trivially
  return data;
}

// A peer that reads everything until the client closes, or only the first
// Limit bytes before it closes itself.
class Sink {
 public:
  // Serves one connection only: the promise can be set once, and its future can be fetched once,
  // so Received may be called a single time.
  explicit Sink(size_t Limit = SIZE_MAX)
      : server_([this, Limit](int fd, const std::atomic<bool>&) {
          std::string data;
          char buffer[65536];
          while (data.size() < Limit) {
            // Never asks for more than is left of Limit, so a limited sink takes exactly that many
            // bytes before it closes.
            const ssize_t n = ::recv(fd, buffer, std::min(sizeof(buffer), Limit - data.size()), 0);
            if (n <= 0) break;
            data.append(buffer, size_t(n));
          }
          received_.set_value(data);
        }) {}
  uint16_t Port() const { return server_.port(); }
  // What the peer got (waits for it to finish).
  std::string Received() { return received_.get_future().get(); }

 private:
  // Declared before the server because the handler running there uses the promise: it is built
  // first and destroyed last.
  std::promise<std::string> received_;
  nettest::TcpServer server_;
};

TEST(SocketStream, ReadsCountTheSinglePositionAndOtherSeeksRaise) {
  // The connection stays open after the ten digits, so the empty reads further down are time-outs
  // and not the end of the stream.
  nettest::TcpServer server([](int fd, const std::atomic<bool>& stopping) {
    nettest::SendBytes(fd, "0123456789");
    nettest::NeverAnswer(fd, stopping);
  });
  TCustomWinSocket socket;
  ASSERT_EQ(socket.Connect("", "127.0.0.1", server.port()), 0);
  // With false the stream does not own the socket, which lives on the stack here and is checked
  // after the stream has closed it.
  TSocketStream stream(&socket, false);
  EXPECT_EQ(stream.GetReadTimeOut(), 60000);
  EXPECT_TRUE(stream.GetCloseOnEmptyRead());
  char buffer[10];
  EXPECT_EQ(stream.Read(buffer, 0), 0);
  EXPECT_EQ(stream.Read(buffer, -5), 0);
  EXPECT_TRUE(stream.Connected()) << "an empty count reads nothing and closes nothing";
  int32_t got = 0;
  // TCP may deliver the ten bytes in several pieces, so one read is not sure to return them all.
  while (got < 10) {
    const int32_t n = stream.Read(buffer + got, 10 - got);
    ASSERT_GT(n, 0);
    got += n;
  }
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  // Moving by zero from the current position is the one seek allowed; it answers with the bytes
  // read so far.
  EXPECT_EQ(stream.Seek(0, core::soCurrent), 10);
  EXPECT_EQ(stream.GetPosition(), 10);
  for (auto [offset, origin] : {std::pair{int64_t(0), core::soBeginning},
                                {int64_t(1), core::soCurrent},
                                {int64_t(0), core::soEnd}})
    EXPECT_EQ(quilltest::MessageOf([&, o = offset, r = origin] { stream.Seek(o, r); }),
              "ESocketError: TSocketStream does not suppport Seek()");
  EXPECT_EQ(quilltest::MessageOf([&] { stream.GetSize(); }),
            "ESocketError: TSocketStream does not suppport Seek()");

  EXPECT_EQ(stream.Write("abc", 3), 3);
  EXPECT_EQ(stream.GetBytesWritten(), 3);
  // A short time-out keeps the two empty reads quick. Both return 0, and only the setting
  // CloseOnEmptyRead decides whether the connection survives.
  stream.SetReadTimeOut(100);
  stream.SetCloseOnEmptyRead(false);
  EXPECT_EQ(stream.Read(buffer, 10), 0);
  EXPECT_TRUE(stream.Connected());
  stream.SetCloseOnEmptyRead(true);
  EXPECT_EQ(stream.Read(buffer, 10), 0) << "time-out";
  EXPECT_FALSE(socket.Connected());
  // A write after the close returns 0 and raises nothing; WriteFailed tells the failure, and the
  // count stays at the 3 bytes written before.
  EXPECT_EQ(stream.Write("abc", 3), 0);
  EXPECT_TRUE(stream.WriteFailed());
  EXPECT_EQ(stream.GetBytesWritten(), 3);
}

TEST(SocketStream, OwnedSocketGoesWithTheStream) {
  nettest::TcpServer server(nettest::NeverAnswer);
  // Handed to the stream with true, so the stream frees it; deleting it here as well would free it
  // twice.
  auto* socket = new TCustomWinSocket();
  TSocketStream stream(socket, true);
  EXPECT_EQ(stream.ConnectHostPort("127.0.0.1", server.port()), 0);
  EXPECT_TRUE(stream.Connected());
  EXPECT_TRUE(stream.WaitForData(0) == false);
  stream.Close();
  EXPECT_FALSE(stream.Connected());
}

TEST(SendFile, WholeAndPartsPlainAndDeflated) {
  quilltest::TempDir dir;
  const std::string content = RandomBytes(300 * 1024);
  const std::string path = dir.file("data.bin");
  quilltest::WriteFileBytes(path, content);
  struct Case {
    int64_t start, size;
    bool compress;
  };
  // A size of 0 means up to the end: the file has 307200 bytes, so the last case sends the 107200
  // from offset 200000 on.
  for (const Case& c : {Case{0, 0, false}, Case{0, 0, true}, Case{1000, 70000, false},
                        Case{1000, 70000, true}, Case{200000, 0, false}}) {
    SCOPED_TRACE(testing::Message() << c.start << "+" << c.size << (c.compress ? " z" : ""));
    Sink sink;
    int64_t sent = -1;
    {
      // The inner block destroys the socket, which closes the connection. The sink reads until
      // then, so Received would wait forever with the socket still alive.
      TCustomWinSocket socket;
      ASSERT_EQ(socket.Connect("", "127.0.0.1", sink.Port()), 0);
      EXPECT_TRUE(socket.SendFile(path, c.start, c.size, &sent, c.compress));
    }
    const std::string expected =
        content.substr(size_t(c.start), c.size ? size_t(c.size) : std::string::npos);
    // Counts the bytes taken from the file, not those on the wire, so the deflated cases expect
    // the same number as the plain ones.
    EXPECT_EQ(sent, int64_t(expected.size()));
    const std::string received = sink.Received();
    if (c.compress) {
      EXPECT_LT(received.size(), expected.size());
      EXPECT_TRUE(Inflate(received) == expected);
    } else {
      EXPECT_TRUE(received == expected) << received.size();
    }
  }
}

TEST(SendFile, FailuresGiveFalse) {
  quilltest::TempDir dir;
  quilltest::WriteFileBytes(dir.file("short"), "0123456789");
  Sink sink;
  TCustomWinSocket socket;
  // Starts at -1 to show that a failure before the first byte still writes 0 into it.
  int64_t sent = -1;
  EXPECT_FALSE(socket.SendFile(dir.file("short"), 0, 0, &sent)) << "not connected";
  EXPECT_EQ(sent, 0);
  ASSERT_EQ(socket.Connect("", "127.0.0.1", sink.Port()), 0);
  EXPECT_FALSE(socket.SendFile(dir.file("missing"), 0, 0, &sent));
  EXPECT_EQ(sent, 0);
  // Offset 4 of a ten-byte file leaves 6 bytes; they are sent although 100 were asked for, and the
  // result is still false.
  EXPECT_FALSE(socket.SendFile(dir.file("short"), 4, 100, &sent)) << "fewer bytes than asked";
  EXPECT_EQ(sent, 6);
  socket.Close();
  EXPECT_EQ(sink.Received(), "456789");
}

TEST(SendStream, StartsAtTheCurrentPositionForZero) {
  Sink sink;
  auto source = streams::TStreamTools::StringToStream("abcdefghij");
  TCustomWinSocket socket;
  ASSERT_EQ(socket.Connect("", "127.0.0.1", sink.Port()), 0);
  // Position 6 leaves "ghij" for the first call. The second starts at 2 and sends "cde", which
  // leaves the position at 5, so the third sends "fghij". The sent count is set anew by each call,
  // not added up.
  source->SetPosition(6);
  int64_t sent = 0;
  EXPECT_TRUE(socket.SendStream(source.get(), 0, 0, &sent));
  EXPECT_EQ(sent, 4);
  EXPECT_TRUE(socket.SendStream(source.get(), 2, 3, &sent));
  EXPECT_EQ(sent, 3);
  EXPECT_TRUE(socket.SendStream(source.get(), 0, 0, &sent)) << "on from where the last one ended";
  EXPECT_EQ(sent, 5);
  EXPECT_TRUE(socket.SendStream(source.get(), 0, 0, &sent)) << "at the end: nothing to send";
  EXPECT_EQ(sent, 0);
  socket.Close();
  EXPECT_EQ(sink.Received(), "ghijcdefghij");
}

TEST(SendStream, PeerClosingHalfWayGivesFalseAndAShortCount) {
  // 16 MiB stays far above the 64 KiB the peer takes, even deflated to about half, so the sender
  // is still busy when the peer closes.
  const std::string content = RandomBytes(16 << 20);
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "deflated" : "plain");
    Sink sink(64 * 1024);
    auto source = streams::TStreamTools::StringToStream(content);
    TCustomWinSocket socket;
    ASSERT_EQ(socket.Connect("", "127.0.0.1", sink.Port()), 0);
    int64_t sent = -1;
    EXPECT_FALSE(socket.SendStream(source.get(), 0, 0, &sent, compress));
    // How much had left by then depends on socket buffers, so only the range is checked.
    EXPECT_GE(sent, 0);
    EXPECT_LT(sent, int64_t(content.size()));
    EXPECT_EQ(sink.Received().size(), 64u * 1024);
  }
}

}  // namespace
