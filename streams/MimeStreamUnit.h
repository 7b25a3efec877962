// The line writers and the line pump adapted to the transparency rule of mail
// transfer: a body ends with a line holding a single full stop, and body
// lines that begin with a full stop carry one more. Streams, compression,
// archives and XML (MimeStreamUnit).
//
// Only the start of a line counts: with line ends kept, a piece of a line
// longer than TStreamReader::MaxLineLength that does not follow a line end
// passes unchanged and is never taken for the terminator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "streams/StreamReaders.h"

namespace streams {

// A buffered writer whose WriteLine removes the extra full stop of a line
// that begins with "..": for reading a received body.
class TDotRemoveHandleBufferedWriter : public TBufferedWriter {
 public:
  QUILL_CLASS_NAME(TDotRemoveHandleBufferedWriter)

  using TBufferedWriter::TBufferedWriter;

  // Writes Line with the inherited WriteLine, without its first full stop
  // when it starts a line and begins with ".."; returns that count plus the
  // byte removed, so a complete write gives Line's length.
  int32_t WriteLine(std::string_view Line) override;

 private:
  bool at_line_start_ = true;
};

// A buffered writer whose WriteLine puts a full stop in front of a line that
// begins with one: for preparing a body for sending.
class TDotAddHandleBufferedWriter : public TBufferedWriter {
 public:
  QUILL_CLASS_NAME(TDotAddHandleBufferedWriter)

  using TBufferedWriter::TBufferedWriter;

  // Writes Line with the inherited WriteLine, with one more full stop in
  // front when it starts a line and begins with "."; returns that count
  // minus the byte added, so a complete write gives Line's length.
  int32_t WriteLine(std::string_view Line) override;

 private:
  bool at_line_start_ = true;
};

// A pump that copies lines, with their own line ends, until the terminator
// line ".\r\n" and stops there: the terminator is consumed but not passed
// on, and bytes after it stay unread. A terminator ending in LF alone is not
// recognised and passes like any other line.
class TCRLFDotCRLFStreamIO : public TStreamIO {
 public:
  QUILL_CLASS_NAME(TCRLFDotCRLFStreamIO)

  // As TStreamIO, then line ends kept on both sides.
  TCRLFDotCRLFStreamIO(TStreamReader* Reader, TStreamReaderWriter* Writer, bool OwnsReader,
                       bool OwnsWriter);

  // Empty once finished. Otherwise the reader's line; when it is the
  // terminator (also when peeking) the pump is finished and Line is empty.
  void ReadLine(std::string& Line, bool Peek = false) override;
  // Finished, or the reader is at its end.
  bool Eof() override;

  // The terminator was read; reads report the end from then on.
  bool Finished() const { return finished_; }
  bool TerminatorFound() const { return terminator_found_; }

 private:
  bool finished_ = false;
  bool terminator_found_ = false;
  bool at_line_start_ = true;
};

}  // namespace streams
