// Fuzz target: a received mail body, arbitrary bytes in arbitrary pieces,
// pumped by TCRLFDotCRLFStreamIO into a TDotRemoveHandleBufferedWriter, as
// the mail code reads one. What the writer receives must be the body the
// transparency rule gives (lines up to LF; at a line start ".\r\n" ends the
// body and a leading ".." loses one full stop), the bytes after the
// terminator must stay unread, and a body that ends with a line end must
// survive the dot-adding writer, the terminator and the pump unchanged.
//
// Input: byte 0 the piece size of the source (0: no limit), byte 1 the write
// buffer's size (0: the default), then the wire bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Streams.h"
#include "mail/MimeUnit.h"
#include "streams/MimeStreamUnit.h"
#include "streams/StreamTools.h"
#include "tests/streams/StreamFixtures.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

struct TModel {
  std::string Body;
  size_t Consumed = 0;
  bool Found = false;
};

// The body the transparency rule reads from Wire, with the reader's line
// pieces.
TModel Expected(const std::string& Wire) {
  TModel model;
  bool at_start = true;
  size_t pos = 0;
  while (pos < Wire.size()) {
    const size_t limit = std::min<size_t>(Wire.size() - pos, streams::TStreamReader::MaxLineLength);
    const size_t lf = Wire.find('\n', pos);
    const size_t length = lf != std::string::npos && lf < pos + limit ? lf - pos + 1 : limit;
    const std::string piece = Wire.substr(pos, length);
    pos += length;
    if (at_start && piece == ".\r\n") {
      model.Found = true;
      break;
    }
    model.Body += at_start ? mail::RemoveDotStuffing(piece) : piece;
    at_start = piece.back() == '\n';
  }
  model.Consumed = pos;
  return model;
}

// Wire pumped into a dot-removing writer: the body, the position the reader
// stopped at, whether the terminator came.
TModel Receive(const std::string& Wire, int32_t Piece, int32_t BufferSize) {
  TModel got;
  core::TMemoryStream body;
  streams::TStreamReader reader(new streamstest::TChunkySource(Wire, {Piece}), true);
  {
    streams::TCRLFDotCRLFStreamIO io(
        &reader, new streams::TDotRemoveHandleBufferedWriter(&body, BufferSize, false), false,
        true);
    Check(io.CopyLines());
    Check(io.Eof());
    got.Found = io.TerminatorFound();
  }
  got.Body = body.DataString();
  got.Consumed = size_t(reader.GetPosition());
  return got;
}

std::string Send(const std::string& Body) {
  core::TMemoryStream wire;
  {
    streams::TStreamIO io(
        new streams::TStreamReader(new streamstest::TChunkySource(Body, {0}), true),
        new streams::TDotAddHandleBufferedWriter(&wire, 0, false), true, true);
    io.SetKeepLineEnds(true);
    Check(io.CopyLines());
  }
  return wire.DataString() + ".\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  const int32_t piece = Data[0];
  const int32_t buffer_size = Data[1];
  const std::string wire(reinterpret_cast<const char*>(Data + 2), Size - 2);
  const TModel expected = Expected(wire);
  const TModel got = Receive(wire, piece, buffer_size);
  Check(got.Body == expected.Body);
  Check(got.Found == expected.Found);
  Check(got.Consumed == expected.Consumed);
  if (wire.empty() || wire.back() == '\n') {
    const TModel round = Receive(Send(wire) + "after", piece, buffer_size);
    Check(round.Found);
    Check(round.Body == wire);
  }
  return 0;
}
