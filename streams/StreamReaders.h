// Reading any stream line by line or value by value, and writing to it with
// or without a write buffer: the reader every parser of the library reads
// through, the writers they write through, and a pump between the two.
// Streams, compression, archives and XML (StreamTools).
//
// Counts are 32-bit signed and a count below 0 moves nothing (0 comes back);
// positions are 64-bit. None of the classes locks anything: an object and
// its stream are used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/Streams.h"

namespace crypto {
class THash;
}

namespace streams {

// A buffered, forward reading stream over a source stream: lines with or
// without their line ends (and peeking at them), little-endian values,
// strings, a logical position and an optional digest listener. The buffer
// starts at BufferStep bytes and grows in steps of BufferStep up to
// MaxLineLength only while one line fills it from its first byte.
//
// The logical position counts the bytes consumed since creation (0 whatever
// the source's position was) or since the last Seek, after which it is the
// position the source reports. Reading the size or setting the position
// discards the buffer (both seek).
class TStreamReader : public core::TStream {
 public:
  QUILL_CLASS_NAME(TStreamReader)

  // The buffer's first size and its growth step.
  static constexpr int32_t BufferStep = 2048;
  // The longest line ReadLine gives and the largest the buffer grows: a run
  // of more bytes without LF comes back in pieces of this size.
  static constexpr int32_t MaxLineLength = 65536;

  // Reads Stream from its current position; frees it on destruction when
  // OwnsStream. Raises core::Exception "TStreamReader.Create - stream must be
  // provided." when Stream is null.
  TStreamReader(core::TStream* Stream, bool OwnsStream);
  ~TStreamReader() override;

  // Buffered bytes first; with nothing buffered one fill of the buffer from
  // the source. Never reads the source while bytes are buffered, so it may
  // give fewer bytes than asked although the source holds more; 0 at the end.
  // Does not feed the listener.
  int32_t Read(void* Buffer, int32_t Count) override;
  // A plain reader cannot write: 0 (so WriteBuffer raises EWriteError).
  int32_t Write(const void* Buffer, int32_t Count) override;
  // soCurrent with Offset 0 answers the logical position and keeps the
  // buffer. Otherwise the source is sought (soCurrent: to the logical
  // position plus Offset, from the source's beginning), the buffer emptied,
  // the exhausted flag cleared and the source's answer becomes the position.
  // When the source cannot seek (-1) nothing changes and -1 comes back.
  int64_t Seek(int64_t Offset, core::TSeekOrigin Origin) override;

  // The refill step: one Read of up to Count bytes from the source (0 for a
  // Count of 0 or less; a source answer below 0 counts as 0). Descendants
  // override it to produce their bytes themselves. The exhausted flag is set
  // by the caller when a fill brings nothing.
  virtual int32_t ReadSource(void* Buffer, int32_t Count);
  // Whether ReadLine keeps the line ends (and the writers' WriteLine adds
  // none).
  virtual void SetKeepLineEnds(bool Value);
  // True when a fill has brought nothing and no byte is buffered: at the
  // exact end of the data it stays false until a read has tried to go past
  // it. (The platform calls this EOF, which is a C macro.)
  virtual bool Eof() const { return exhausted_ && read_ >= fill_; }
  // Line := the next line: up to the next LF, without the LF and a CR right
  // before it unless line ends are kept. A run of MaxLineLength bytes
  // without LF, and the rest of the data at its end, count as lines too; at
  // the end Line is empty and LastLineLength 0. LastLineLength becomes the
  // bytes the line takes, line end included. Without Peek the line is
  // consumed, its bytes (line end included) go to the listener and the
  // position moves; with Peek nothing is consumed or fed.
  virtual void ReadLine(std::string& Line, bool Peek = false);
  // The next 1, 2, 4 or 8 bytes in little-endian order, reading again while
  // the value is incomplete and data comes. Bytes past the end stay 0: a
  // short value leaves Eof() true, a complete one does not (unless the data
  // ended with it and a read already tried to go past it).
  virtual uint8_t ReadByte();
  virtual uint16_t ReadWord();
  virtual uint32_t ReadDWord();
  virtual uint64_t ReadQWord();
  // S := up to Count bytes from one Read (fewer near the end, or when fewer
  // are buffered; never more than MaxLineLength); empty for Count <= 0.
  virtual void ReadString(std::string& S, int32_t Count);
  // W := up to Count UTF-16 code units (host order) from one Read of twice
  // as many bytes; an odd byte at the end is dropped. Empty for Count <= 0.
  virtual void ReadWideString(std::u16string& W, int32_t Count);

  // At least one byte is buffered.
  bool HasBufferedData() const { return read_ < fill_; }
  // The number of buffered bytes.
  int32_t BufferedCount() const { return fill_ - read_; }
  // Empties the buffer without touching the position.
  void DiscardBuffer() { read_ = fill_ = 0; }
  // Consumes one buffered byte into B: false (nothing changed) when none is
  // buffered. The inline path of one-byte reads; callers fall back to Read.
  bool TryTakeByte(uint8_t& B) {
    if (read_ >= fill_) return false;
    B = uint8_t(buffer_[size_t(read_++)]);
    ++position_;
    return true;
  }

  // The listener: fed with every byte ReadLine consumes, line ends included.
  // Never owned or freed by the reader; null for none (the start).
  crypto::THash* HashListener() const { return hash_listener_; }
  void SetHashListener(crypto::THash* Hash) { hash_listener_ = Hash; }
  // The bytes the last ReadLine took, line end included.
  int32_t LastLineLength() const { return last_line_length_; }
  bool KeepLineEnds() const { return keep_line_ends_; }
  // A 64-bit offset callers keep with the reader (the mail parser adds it to
  // stored part positions); 0 unless set. The reader itself never uses it.
  int64_t BaseOffset() const { return base_offset_; }
  void SetBaseOffset(int64_t Value) { base_offset_ = Value; }
  // The stream read from, and whether the reader frees it.
  core::TStream* Source() const { return source_; }
  bool OwnsSource() const { return owns_source_; }
  void SetOwnsSource(bool Value) { owns_source_ = Value; }
  // Set when a fill brought nothing; cleared by a fill that brings bytes and
  // by Seek.
  bool SourceExhausted() const { return exhausted_; }

 protected:
  void SetSourceExhausted(bool Value) { exhausted_ = Value; }
  // Moves the logical position by N bytes (the writers count what they put).
  void AdvancePosition(int64_t N) { position_ += N; }

 private:
  // One ReadSource into the room behind the buffered bytes; sets or clears
  // the exhausted flag and returns the bytes it brought.
  int32_t Fill();
  // Makes room behind the buffered bytes for the next fill of ReadLine.
  void MakeRoom();
  // ReadLine once the buffered bytes (Scanned of them searched) hold no LF:
  // fills until a line end comes, MaxLineLength bytes are buffered or the
  // data ends.
  void ReadLineFilling(std::string& Line, bool Peek, int32_t Scanned);
  // Line := the Length bytes at Start (the read index), the line end dropped
  // unless kept; consumed unless Peek.
  void TakeLine(std::string& Line, const char* Start, int32_t Length, bool Peek);
  // Count bytes of the buffer from the read index: fed to the listener and
  // consumed (what ReadLine takes).
  void Consume(int32_t Count) {
    if (hash_listener_ != nullptr && Count > 0) FeedListener(Count);
    read_ += Count;
    position_ += Count;
  }
  void FeedListener(int32_t Count);
  // Up to N bytes into Value (zero-filled); the typed reads.
  void ReadValue(void* Value, int32_t N);

  core::TStream* source_;
  bool owns_source_;
  crypto::THash* hash_listener_ = nullptr;
  std::string buffer_;  // its size is the buffer's size
  int32_t read_ = 0;    // 0-based index of the next unread byte
  int32_t fill_ = 0;    // one past the last valid byte
  int32_t last_line_length_ = 0;
  bool exhausted_ = false;
  int64_t position_ = 0;
  bool keep_line_ends_ = false;
  int64_t base_offset_ = 0;
};

// A TStreamReader that also writes straight through to its stream (at the
// stream's own position, which reading may have moved ahead) and writes
// lines ending in CR LF.
class TStreamReaderWriter : public TStreamReader {
 public:
  QUILL_CLASS_NAME(TStreamReaderWriter)

  using TStreamReader::TStreamReader;

  // Writes to the stream and returns its count, which is added to the
  // position unless NoPositionTracking.
  int32_t Write(const void* Buffer, int32_t Count) override;
  // The bytes of S through Write; the count (S beyond 2 GiB - 1 bytes is
  // cut, which the count shows).
  int32_t WriteString(std::string_view S);
  // With line ends kept: Line through one Write, its count. Otherwise Line
  // and CR LF through one Write, its count minus 2 (so a complete write
  // gives Line's length).
  virtual int32_t WriteLine(std::string_view Line);
  // One byte through Write; its count.
  virtual int32_t WriteByte(uint8_t B);

  // When set, writes leave the position unchanged.
  bool NoPositionTracking() const { return no_position_tracking_; }
  void SetNoPositionTracking(bool Value) { no_position_tracking_ = Value; }

 private:
  bool no_position_tracking_ = false;
  std::string line_;  // the line and its CR LF, handed over in one Write
};

// A TStreamReaderWriter that collects writes in a buffer of its own and hands
// them to the stream in blocks of the buffer's size; what it wrote reads back
// like a TStreamReader after a Seek. Writes at least as large as the buffer
// bypass it. The position counts written bytes when they reach the stream.
class TBufferedWriter : public TStreamReaderWriter {
 public:
  QUILL_CLASS_NAME(TBufferedWriter)

  // The write buffer of BufferSize bytes (0 or less: 65536) is allocated at
  // once. Raises as TStreamReader does for a null Stream.
  TBufferedWriter(core::TStream* Stream, int32_t BufferSize, bool OwnsStream);
  // Flushes (a failure is logged: call Flush first to learn of it), then
  // frees the stream when owned.
  ~TBufferedWriter() override;

  // Flushes first when Count would overflow the buffer (-1 when that flush
  // fails); a Count of at least the buffer's size then goes straight to the
  // stream (its count), anything smaller is buffered (Count).
  int32_t Write(const void* Buffer, int32_t Count) override;
  // Flushes first (-1 when that fails), then seeks as TStreamReader does.
  int64_t Seek(int64_t Offset, core::TSeekOrigin Origin) override;
  // Writes the buffered bytes to the stream in one write and empties the
  // buffer whatever happened; true when nothing was buffered or the stream
  // took every byte.
  virtual bool Flush();

  int32_t BufferSize() const { return buffer_size_; }
  // Bytes waiting in the write buffer.
  int32_t PendingBytes() const { return pending_; }

 private:
  std::unique_ptr<char[]> write_buffer_;
  int32_t buffer_size_;
  int32_t pending_ = 0;
};

// A pump that moves lines or blocks from a reader to a writer through its
// own virtual operations, so descendants change what passes by overriding
// them.
class TStreamIO : public core::TObject {
 public:
  QUILL_CLASS_NAME(TStreamIO)

  // Keeps both; destruction frees the reader when OwnsReader and the writer
  // when OwnsWriter. Raises core::Exception "TStreamIO.Create - reader and
  // writer must be provided." when either is null.
  TStreamIO(TStreamReader* Reader, TStreamReaderWriter* Writer, bool OwnsReader, bool OwnsWriter);
  ~TStreamIO() override;

  // The reader's ReadLine.
  virtual void ReadLine(std::string& Line, bool Peek = false);
  // The writer's WriteLine.
  virtual int32_t WriteLine(std::string_view Line);
  // The writer's Write of the bytes of S.
  virtual int32_t WriteString(std::string_view S);
  // The writer's Write.
  virtual int32_t Write(const void* Buffer, int32_t Count);
  // Until Eof(): ReadLine a line and WriteLine it (a read that consumed
  // nothing writes nothing). False as soon as a WriteLine gives other than
  // the line's length, true at the end. With line ends kept on both sides
  // lines pass with their own line ends, otherwise each gets CR LF.
  virtual bool CopyLines();
  // Copies up to Count bytes in blocks of 32767 until Eof(), a read that
  // gives nothing, or a write that takes fewer bytes than given; returns the
  // bytes the writer took. A Count of 0 or less copies nothing.
  virtual int64_t CopyBytes(int64_t Count);
  // The reader's Eof().
  virtual bool Eof();

  // The reader's flag; setting it sets the reader's and the writer's.
  bool KeepLineEnds() const { return reader_->KeepLineEnds(); }
  void SetKeepLineEnds(bool Value);

  TStreamReader* Reader() const { return reader_; }
  TStreamReaderWriter* Writer() const { return writer_; }

 private:
  TStreamReaderWriter* writer_;
  TStreamReader* reader_;
  bool owns_reader_;
  bool owns_writer_;
};

// A plain, unbuffered writer of bytes, strings and CR LF lines.
class TStreamWriter : public core::TObject {
 public:
  QUILL_CLASS_NAME(TStreamWriter)

  // Frees Stream on destruction when OwnsStream. Raises core::Exception
  // "TStreamWriter.Create - stream must be provided." when Stream is null.
  TStreamWriter(core::TStream* Stream, bool OwnsStream);
  ~TStreamWriter() override;

  // The stream's Write; its count.
  int32_t Write(const void* Buffer, int32_t Count);
  // The bytes of S in one Write; the count.
  int32_t WriteString(std::string_view S);
  // S and CR LF in one Write.
  virtual void WriteLine(std::string_view S);
  // One byte.
  virtual void WriteByte(uint8_t B);

  core::TStream* Stream() const { return stream_; }

 private:
  core::TStream* stream_;
  bool owns_stream_;
  std::string line_;
};

}  // namespace streams
