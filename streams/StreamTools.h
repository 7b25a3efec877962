// Whole-stream work and the reader and writer classes every parser uses:
// copying a section of one stream into another (deflating on the way when
// asked), streams to strings and back, files, digests, and three small
// streams (created on first use, deleting their file, releasing their
// handle). Streams, compression, archives and XML (StreamTools). The readers,
// writers and the pump are in streams/StreamReaders.h, included here.
//
// Counts and positions are 64-bit here. A null stream is allowed wherever
// said and gives the empty result.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/Streams.h"
#include "streams/StreamReaders.h"

namespace crypto {
class THashClass;
}

namespace streams {

class TVirtualFileStream;  // streams/StreamClasses.h

// Static stream operations; no instances.
class TStreamTools {
 public:
  TStreamTools() = delete;

  // The threshold of the virtual file streams the tools make: 655360 bytes.
  static constexpr int64_t VirtualFileThreshold = 0xA0000;

  // Copies from Source, starting at StartPos (-1: Source's current position),
  // Size bytes (0 or less: up to Source's end) to Dest at its position, in
  // chunks of at most 65535 bytes (one buffer per call). With Compress the
  // bytes go through a zlib compressor (default level) and Dest receives one
  // complete zlib stream, also when nothing was read. A chunk Dest takes only
  // in part gets the rest in further writes; the copy stops at the end of
  // Source or at a write that takes nothing. Returns the bytes written to
  // Dest (with Compress: the compressed length); 0 when Source or Dest is
  // null. Exceptions of the streams and the compressor pass out.
  static int64_t CopyStream(core::TStream* Source, core::TStream* Dest, int64_t StartPos,
                            int64_t Size, bool Compress = false);

  // Size bytes (0: up to the end) of Stream from StartPos (-1: its current
  // position). A memory stream asked for all of its content from 0 is copied
  // in one move and keeps its position; otherwise the bytes are copied and
  // Stream's position ends behind them. "" for a null Stream.
  static std::string StreamToString(core::TStream* Stream, int64_t Size = 0, int64_t StartPos = 0);
  // The same with the result first.
  static void StreamToString(std::string& S, core::TStream* Stream, int64_t Size = 0,
                             int64_t StartPos = 0);
  // A copy of a memory stream's whole content; its position is not used or
  // changed. "" for null.
  static std::string MemoryStreamToString(const core::TMemoryStream* Stream);
  // A new memory stream holding the bytes of S, positioned at 0.
  static std::unique_ptr<core::TMemoryStream> StringToStream(std::string_view S);
  // One Write of the bytes of Text (cut at 2 GiB - 1); the stream's count,
  // 0 for a null Stream.
  static int32_t WriteString(std::string_view Text, core::TStream* Stream);
  // One Write of the byte B; the stream's count.
  static int32_t WriteByte(uint8_t B, core::TStream* Stream);
  // One Write of Count bytes; the stream's count.
  static int32_t WriteBuffer(const void* Buffer, int32_t Count, core::TStream* Stream);
  // Reads until Count bytes have arrived or a Read gives nothing; returns
  // the bytes read. AtEnd is true exactly when the last Read gave nothing
  // (false when Count bytes came, or when Count is 0 or less). Never raises
  // for a short stream.
  static int64_t ReadBuffer(core::TStream* Stream, void* Buffer, int64_t Count, bool& AtEnd);
  // Creates or truncates FileName and copies Stream into it from Stream's
  // current position; returns the bytes written, which fall short of the
  // rest of Stream when the file took fewer (a full disk). Raises
  // core::EFCreateError when the file cannot be created.
  static int64_t SaveStreamToFile(core::TStream* Stream, const std::string& FileName);
  // Size bytes (0: to the end) of FileName from StartPos, the file opened
  // read-only without a share lock. Raises core::EFOpenError when it cannot
  // be opened.
  static std::string LoadFileSection(const std::string& FileName, int64_t Size = 0,
                                     int64_t StartPos = 0);
  // A new TVirtualFileStream (threshold VirtualFileThreshold) holding a copy
  // of Stream's whole content (Stream is rewound first); the result is left
  // at its end. Raises what the move to a file raises. An empty stream for
  // a null Stream.
  static std::unique_ptr<TVirtualFileStream> StreamToVirtualFile(core::TStream* Stream);
  // Reads and drops 2048-byte blocks until a Read gives nothing; null does
  // nothing.
  static void DrainStream(core::TStream* Stream);
  // The lower-case hexadecimal digest of Stream from its current position to
  // its end under HashClass, read in 65535-byte chunks; Count (when given)
  // receives the bytes digested. "" and 0 for a null Stream.
  static std::string HashOfStream(core::TStream* Stream, const crypto::THashClass& HashClass,
                                  int64_t* Count = nullptr);
};

// A stream whose underlying stream is made by CreateStream on the first Read,
// Write or Seek and kept (and freed) from then on.
class TLateStream : public core::TStream {
 public:
  QUILL_CLASS_NAME(TLateStream)

  TLateStream() = default;
  ~TLateStream() override;

  // Forwarded to the underlying stream, made first when there is none yet.
  // Raises core::EStreamError when CreateStream gives no stream.
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, core::TSeekOrigin Origin) override;

  // Whether the underlying stream has been made.
  bool HasStream() const { return stream_ != nullptr; }

 protected:
  // Makes the underlying stream, which this stream owns from then on.
  virtual std::unique_ptr<core::TStream> CreateStream() = 0;
  // The underlying stream, made first when there is none yet.
  core::TStream& Stream();

 private:
  std::unique_ptr<core::TStream> stream_;
};

// A file stream that deletes its file when it is destroyed (after closing
// it); a failed deletion is ignored.
class TTemporaryFileStream : public core::TFileStream {
 public:
  QUILL_CLASS_NAME(TTemporaryFileStream)

  // Opens FileName as TFileStream does (and raises as it does).
  TTemporaryFileStream(const std::string& FileName, uint32_t Mode);
  // Takes over Handle, an open read-write descriptor of FileName (what
  // sys::CreateUniqueTempFile gives).
  TTemporaryFileStream(int Handle, const std::string& FileName);
  ~TTemporaryFileStream() override;
};

// A file stream that can close its file and opens it again on the next use,
// with the stored mode; only a file first made with fmCreate is opened again
// for reading and writing, so that a reopening does not empty it. A reopened
// file starts at position 0: the caller seeks where it needs to be.
class TFileStreamReleasable : public core::TStream {
 public:
  QUILL_CLASS_NAME(TFileStreamReleasable)

  // Stores both; opens nothing.
  TFileStreamReleasable(const std::string& FileName, uint32_t Mode);
  ~TFileStreamReleasable() override;

  // Forwarded to the file, opened first when it is not open. Raise what
  // TFileStream raises for a file it cannot open.
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, core::TSeekOrigin Origin) override;

  // Closes the file, if open.
  void Release();
  bool IsOpen() const { return file_ != nullptr; }
  const std::string& FileName() const { return file_name_; }

 private:
  core::TFileStream& File();

  std::string file_name_;
  uint32_t mode_;
  std::unique_ptr<core::TFileStream> file_;
  bool opened_before_ = false;
};

}  // namespace streams
