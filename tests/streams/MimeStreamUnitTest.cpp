#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/Streams.h"
#include "streams/MimeStreamUnit.h"
#include "streams/StreamTools.h"
#include "tests/streams/StreamFixtures.h"

using core::TMemoryStream;
using streams::TCRLFDotCRLFStreamIO;
using streams::TDotAddHandleBufferedWriter;
using streams::TDotRemoveHandleBufferedWriter;
using streams::TStreamIO;
using streams::TStreamReader;
using streamstest::TChunkySource;

namespace {

struct TPumped {
  bool Result;
  std::string Body;   // what the writer received
  std::string After;  // what the reader had not consumed
  bool TerminatorFound;
};

// Wire through the terminator pump into a dot-removing writer, as a received
// mail body is read.
TPumped Receive(const std::string& Wire, std::vector<int32_t> Chunks = {0}) {
  auto* source = new TChunkySource(Wire, std::move(Chunks));
  auto* reader = new TStreamReader(source, true);
  TMemoryStream body;
  TPumped pumped;
  {
    TCRLFDotCRLFStreamIO io(reader, new TDotRemoveHandleBufferedWriter(&body, 0, false), false,
                            true);
    pumped.Result = io.CopyLines();
    pumped.TerminatorFound = io.TerminatorFound();
    EXPECT_EQ(io.Eof(), true);
  }
  pumped.Body = body.DataString();
  pumped.After = streams::TStreamTools::StreamToString(reader, 0, -1);
  delete reader;
  return pumped;
}

// Body made ready for sending: every line through a dot-adding writer, then
// the terminator.
std::string Send(const std::string& Body) {
  TMemoryStream wire;
  {
    TStreamIO io(new TStreamReader(new TChunkySource(Body, {0}), true),
                 new TDotAddHandleBufferedWriter(&wire, 0, false), true, true);
    io.SetKeepLineEnds(true);
    EXPECT_TRUE(io.CopyLines());
  }
  return wire.DataString() + ".\r\n";
}

TEST(DotStuffingPump, StopsAtTheTerminator) {
  const struct {
    std::string Wire;
    std::string Body, After;
    bool Found;
  } cases[] = {
      {"a\r\n..b\r\n.\r\nnext", "a\r\n.b\r\n", "next", true},
      {".\r\n", "", "", true},
      {"a\r\n...\r\n..\r\n.\r\n", "a\r\n..\r\n.\r\n", "", true},
      {"no terminator\r\n..x", "no terminator\r\n.x", "", false},
      {"bare\n.\nstill\n.\r\n", "bare\n.\nstill\n", "", true},  // ".\n" is no terminator
      {"a.\r\n.\r\n", "a.\r\n", "", true},
  };
  for (const auto& c : cases) {
    for (const auto& chunks : {std::vector<int32_t>{0}, std::vector<int32_t>{1, 2}}) {
      const TPumped pumped = Receive(c.Wire, chunks);
      EXPECT_TRUE(pumped.Result);
      EXPECT_EQ(pumped.Body, c.Body) << c.Wire;
      EXPECT_EQ(pumped.After, c.After) << c.Wire;
      EXPECT_EQ(pumped.TerminatorFound, c.Found) << c.Wire;
    }
  }
}

TEST(DotStuffingPump, PeekingAtTheTerminatorFinishes) {
  TCRLFDotCRLFStreamIO io(new TStreamReader(new TChunkySource(".\r\nx"), true),
                          new TDotRemoveHandleBufferedWriter(new TMemoryStream, 0, true), true,
                          true);
  std::string line = "old";
  io.ReadLine(line, true);
  EXPECT_EQ(line, "");
  EXPECT_TRUE(io.Finished());
  EXPECT_TRUE(io.Eof());
  EXPECT_EQ(io.Reader()->GetPosition(), 0);
}

TEST(DotStuffingWriters, ReturnTheLengthTheyWereGiven) {
  const struct {
    std::string Line;
    std::string Added, Removed;
  } cases[] = {
      {".x\r\n", "..x\r\n", ".x\r\n"},
      {"..x\r\n", "...x\r\n", ".x\r\n"},
      {"x.\r\n", "x.\r\n", "x.\r\n"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    TMemoryStream added, removed;
    {
      TDotAddHandleBufferedWriter add(&added, 0, false);
      TDotRemoveHandleBufferedWriter remove(&removed, 0, false);
      add.SetKeepLineEnds(true);
      remove.SetKeepLineEnds(true);
      EXPECT_EQ(add.WriteLine(c.Line), int32_t(c.Line.size()));
      EXPECT_EQ(remove.WriteLine(c.Line), int32_t(c.Line.size()));
    }
    EXPECT_EQ(added.DataString(), c.Added);
    EXPECT_EQ(removed.DataString(), c.Removed);
  }
  // Without kept line ends every line gets CR LF and starts a line.
  TMemoryStream plain;
  {
    TDotAddHandleBufferedWriter add(&plain, 0, false);
    EXPECT_EQ(add.WriteLine(".a"), 2);
    EXPECT_EQ(add.WriteLine(".b"), 2);
  }
  EXPECT_EQ(plain.DataString(), "..a\r\n..b\r\n");
}

// A line longer than the reader's longest line comes in pieces; only its
// first piece starts a line, so a full stop inside it is data, and a piece
// that reads like the terminator is none.
TEST(DotStuffingPump, PiecesOfLongLinesAreNoLineStarts) {
  const std::string head(streams::TStreamReader::MaxLineLength, 'h');
  const struct {
    std::string Body;
  } cases[] = {{head + "..dots\r\n"}, {head + ".\r\n"}, {"." + head + "..x\r\n.y\r\n"}};
  for (const auto& c : cases) {
    const std::string wire = Send(c.Body);
    const TPumped pumped = Receive(wire);
    EXPECT_TRUE(pumped.TerminatorFound);
    EXPECT_EQ(pumped.Body, c.Body);
  }
}

// The transparency rule of mail transfer: any body of CR LF lines survives
// being stuffed for sending and read back, and on the wire no line before
// the terminator is a single full stop and every line that begins with one
// begins with two.
TEST(DotStuffingPump, TransparencyRoundTrip) {
  std::mt19937 gen(5321);
  const char* const kLines[] = {".", "..", "...", ".x", "x", "", "x.y", ". ", "\r", "..\r"};
  for (int round = 0; round < 200; ++round) {
    std::string body;
    const int lines = int(gen() % 30);
    for (int i = 0; i < lines; ++i) body += std::string(kLines[gen() % 10]) + "\r\n";
    const std::string wire = Send(body);
    size_t start = 0;
    while (start < wire.size()) {
      const size_t end = wire.find("\r\n", start);
      ASSERT_NE(end, std::string::npos);
      const std::string line = wire.substr(start, end - start);
      start = end + 2;
      if (start == wire.size()) {
        EXPECT_EQ(line, ".");
      } else if (!line.empty() && line[0] == '.') {
        EXPECT_EQ(line.substr(0, 2), "..") << body;
      }
    }
    const TPumped pumped = Receive(wire + "trailing", {int32_t(gen() % 7)});
    EXPECT_TRUE(pumped.TerminatorFound);
    EXPECT_EQ(pumped.Body, body);
    EXPECT_EQ(pumped.After, "trailing");
  }
}

}  // namespace
