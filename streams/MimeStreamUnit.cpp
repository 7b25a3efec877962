/*
 * Keeps track of whether the next piece of text starts a line, so that the two writers add or
 * remove a full stop only there and the pump takes only a whole line for the terminator. Both
 * writers share WriteStuffedLine, which passes the changed line to the inherited WriteLine and
 * hides the change in length from the caller.
 */
#include "streams/MimeStreamUnit.h"

#include "mail/MimeUnit.h"

namespace streams {

namespace {

// Whether the bytes after Text start a line.
bool EndsLine(std::string_view Text, bool AtLineStart) {
  // An empty piece ends nothing, so the earlier state stands.
  return Text.empty() ? AtLineStart : Text.back() == '\n';
}

// Writes Line (Stuffed when it starts a line) through Write, the inherited
// WriteLine; returns its count corrected by the length difference, and
// keeps AtLineStart up to date.
template <class TWrite, class TStuff>
int32_t WriteStuffedLine(std::string_view Line, bool KeepLineEnds, bool& AtLineStart, TWrite Write,
                         TStuff Stuff) {
  int32_t result;
  if (AtLineStart) {
    const std::string stuffed = Stuff(Line);
    // For "..a\r\n" 4 of 5 bytes are written, and 4 + 5 - 4 reports 5.
    result = Write(stuffed) + int32_t(Line.size()) - int32_t(stuffed.size());
  } else {
    result = Write(Line);
  }
  AtLineStart = !KeepLineEnds || EndsLine(Line, AtLineStart);
  return result;
}

}  // namespace

int32_t TDotRemoveHandleBufferedWriter::WriteLine(std::string_view Line) {
  return WriteStuffedLine(
      Line, KeepLineEnds(), at_line_start_,
      [this](std::string_view S) { return TBufferedWriter::WriteLine(S); },
      [](std::string_view S) { return mail::RemoveDotStuffing(S); });
}

int32_t TDotAddHandleBufferedWriter::WriteLine(std::string_view Line) {
  return WriteStuffedLine(
      Line, KeepLineEnds(), at_line_start_,
      [this](std::string_view S) { return TBufferedWriter::WriteLine(S); },
      [](std::string_view S) { return mail::AddDotStuffing(S); });
}

TCRLFDotCRLFStreamIO::TCRLFDotCRLFStreamIO(TStreamReader* Reader, TStreamReaderWriter* Writer,
                                           bool OwnsReader, bool OwnsWriter)
    : TStreamIO(Reader, Writer, OwnsReader, OwnsWriter) {
  SetKeepLineEnds(true);
}

bool TCRLFDotCRLFStreamIO::Eof() {
  return finished_ || TStreamIO::Eof();
}

void TCRLFDotCRLFStreamIO::ReadLine(std::string& Line, bool Peek) {
  if (Eof()) {
    Line.clear();
    return;
  }
  TStreamIO::ReadLine(Line, Peek);
  const bool at_line_start = at_line_start_;
  if (!Peek) {
    // Without kept line ends, the raw length exceeds Line's only if an end was stripped.
    at_line_start_ = KeepLineEnds() ? EndsLine(Line, at_line_start_)
                                    : Reader()->LastLineLength() > int32_t(Line.size());
  }
  // Uses the state from before this read, because the update above already describes the next one.
  if (at_line_start && Line == ".\r\n") {
    terminator_found_ = true;
    finished_ = true;
    Line.clear();
  }
}

}  // namespace streams
