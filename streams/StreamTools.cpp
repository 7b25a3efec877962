/*
 * Moves bytes between streams, strings, files and digests, and adds three streams that tie a file
 * or an inner stream to their own use or lifetime. CopyStream is the centre: StreamToString,
 * SaveStreamToFile and StreamToVirtualFile hand it a source and a target and rely on its handling
 * of the end and of short writes. A string target is reached through a sink stream that appends to
 * it. The late and releasable streams route Read, Write and Seek through one accessor that opens
 * what is needed, so any of the three may come first.
 */
#include "streams/StreamTools.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "crypto/HashFramework.h"
#include "streams/StreamClasses.h"
#include "streams/ZlibStreams.h"
#include "system/FileMoveCopy.h"
#include "system/SafeCalls.h"

namespace streams {

namespace {

constexpr int32_t kCopyChunk = 65535;

// Writes all Count bytes unless a write takes nothing; the bytes taken.
int64_t WriteAll(core::TStream& Dest, const char* Data, int32_t Count) {
  int64_t done = 0;
  while (done < Count) {
    const int32_t put = Dest.Write(Data + done, int32_t(Count - done));
    if (put <= 0) break;
    // put is capped at what was left, so a stream that reports more than it was given cannot push
    // done past Count. With Count 10 and writes of 6 and 4, done goes 6, 10.
    done += std::min<int64_t>(put, Count - done);
  }
  return done;
}

// A write-only stream appending to a string: the target of StreamToString.
class TStringSink : public core::TStream {
 public:
  explicit TStringSink(std::string& Target) : target_(Target) {}
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* Buffer, int32_t Count) override {
    if (Count <= 0) return 0;
    target_.append(static_cast<const char*>(Buffer), size_t(Count));
    return Count;
  }
  // Answers only a zero offset from the current position or the end, with the length so far; every
  // other move gives -1.
  int64_t Seek(int64_t Offset, core::TSeekOrigin Origin) override {
    return Offset == 0 && Origin != core::soBeginning ? int64_t(target_.size()) : -1;
  }

 private:
  std::string& target_;
};

}  // namespace

// ---------------------------------------------------------------------------
// TStreamTools

int64_t TStreamTools::CopyStream(core::TStream* Source, core::TStream* Dest, int64_t StartPos,
                                 int64_t Size, bool Compress) {
  if (Source == nullptr || Dest == nullptr) return 0;
  if (StartPos != -1) Source->SetPosition(StartPos);
  std::unique_ptr<TZStreamCompressor> compressor;
  if (Compress) compressor = std::make_unique<TZStreamCompressor>(zcDefault);
  const int32_t chunk_size = Size > 0 && Size < kCopyChunk ? int32_t(Size) : kCopyChunk;
  std::vector<char> buffer(static_cast<size_t>(chunk_size));
  int64_t total = 0;
  int64_t read_so_far = 0;

  // Hands the compressor's output to Dest; false when Dest took less.
  auto drain = [&]() {
    const int32_t length = compressor->Length();
    if (length == 0) return true;
    const int64_t put = WriteAll(*Dest, compressor->Output(), length);
    total += put;
    // Without this the next drain would write the same bytes again.
    compressor->ClearOutput();
    return put == length;
  };

  for (;;) {
    int32_t chunk = chunk_size;
    // The last chunk shrinks so that Source is not read past the section: with full reads, Size
    // 70000 takes 65535 bytes and then 4465.
    if (Size > 0) chunk = int32_t(std::min<int64_t>(chunk, Size - read_so_far));
    const int32_t got = std::max(0, Source->Read(buffer.data(), chunk));
    read_so_far += got;
    if (compressor) {
      // Finish runs even when the very first Read gives nothing, which is how an empty source
      // still yields a whole zlib stream.
      if (got == 0) {
        compressor->Finish();
      } else {
        compressor->Compress(buffer.data(), got, false);
      }
      if (!drain()) break;
      if (got == 0) break;
    } else {
      if (got == 0) break;
      const int64_t put = WriteAll(*Dest, buffer.data(), got);
      total += put;
      if (put < got) break;
    }
    // Ends without another Read once the section is complete. The compressor may hold bytes back
    // until Finish, hence the last drain.
    if (Size > 0 && read_so_far >= Size) {
      if (compressor) {
        compressor->Finish();
        drain();
      }
      break;
    }
  }
  return total;
}

std::string TStreamTools::StreamToString(core::TStream* Stream, int64_t Size, int64_t StartPos) {
  std::string s;
  StreamToString(s, Stream, Size, StartPos);
  return s;
}

void TStreamTools::StreamToString(std::string& S, core::TStream* Stream, int64_t Size,
                                  int64_t StartPos) {
  S.clear();
  if (Stream == nullptr) return;
  if (auto* memory = dynamic_cast<core::TMemoryStream*>(Stream)) {
    // For a 10-byte memory stream from 0, Size 0 or 10 takes this shortcut; Size 4, or StartPos 2,
    // goes through the sink below.
    if (StartPos == 0 && (Size == 0 || Size == memory->GetSize())) {
      S = MemoryStreamToString(memory);
      return;
    }
  }
  TStringSink sink(S);
  CopyStream(Stream, &sink, StartPos, Size);
}

std::string TStreamTools::MemoryStreamToString(const core::TMemoryStream* Stream) {
  if (Stream == nullptr) return {};
  return Stream->DataString();
}

std::unique_ptr<core::TMemoryStream> TStreamTools::StringToStream(std::string_view S) {
  auto stream = std::make_unique<core::TMemoryStream>();
  stream->WriteString(S);
  stream->SetPosition(0);
  return stream;
}

int32_t TStreamTools::WriteString(std::string_view Text, core::TStream* Stream) {
  if (Stream == nullptr || Text.empty()) return 0;
  const size_t count = std::min<size_t>(Text.size(), std::numeric_limits<int32_t>::max());
  return Stream->Write(Text.data(), int32_t(count));
}

int32_t TStreamTools::WriteByte(uint8_t B, core::TStream* Stream) {
  return Stream == nullptr ? 0 : Stream->Write(&B, 1);
}

int32_t TStreamTools::WriteBuffer(const void* Buffer, int32_t Count, core::TStream* Stream) {
  if (Stream == nullptr || Count <= 0) return 0;
  return Stream->Write(Buffer, Count);
}

// Made for streams that deliver less than asked per Read. With Count 10 and reads of 6 and 4 the
// result is 10 and AtEnd stays false, even if the stream holds no more.
int64_t TStreamTools::ReadBuffer(core::TStream* Stream, void* Buffer, int64_t Count, bool& AtEnd) {
  AtEnd = false;
  if (Stream == nullptr || Count <= 0) return 0;
  auto* out = static_cast<char*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    const int64_t rest = Count - done;
    const int32_t want = int32_t(std::min<int64_t>(rest, std::numeric_limits<int32_t>::max()));
    const int32_t got = Stream->Read(out + done, want);
    if (got <= 0) {
      AtEnd = true;
      break;
    }
    done += std::min<int64_t>(got, rest);
  }
  return done;
}

int64_t TStreamTools::SaveStreamToFile(core::TStream* Stream, const std::string& FileName) {
  // The file is created before Stream is looked at, so a null Stream leaves an empty file and the
  // result 0.
  core::TFileStream file(FileName, core::fmCreate);
  return CopyStream(Stream, &file, -1, 0);
}

std::string TStreamTools::LoadFileSection(const std::string& FileName, int64_t Size,
                                          int64_t StartPos) {
  core::TFileStream file(FileName, core::fmOpenRead | core::fmShareDenyNone);
  return StreamToString(&file, Size, StartPos);
}

std::unique_ptr<TVirtualFileStream> TStreamTools::StreamToVirtualFile(core::TStream* Stream) {
  auto result = std::make_unique<TVirtualFileStream>(VirtualFileThreshold);
  if (Stream == nullptr) return result;
  // The rewind makes the -1 below mean the start. Stream is left where the copy stopped, not at
  // its old position.
  Stream->SetPosition(0);
  CopyStream(Stream, result.get(), -1, 0);
  return result;
}

void TStreamTools::DrainStream(core::TStream* Stream) {
  if (Stream == nullptr) return;
  char block[2048];
  while (Stream->Read(block, int32_t(sizeof block)) > 0) {
  }
}

std::string TStreamTools::HashOfStream(core::TStream* Stream, const crypto::THashClass& HashClass,
                                       int64_t* Count) {
  if (Count != nullptr) *Count = 0;
  if (Stream == nullptr) return {};
  std::unique_ptr<crypto::THash> hash = HashClass.Create();
  hash->Init();
  std::vector<char> buffer(kCopyChunk);
  int64_t total = 0;
  for (;;) {
    const int32_t got = Stream->Read(buffer.data(), kCopyChunk);
    if (got <= 0) break;
    hash->Calc(buffer.data(), got);
    total += got;
  }
  hash->Done();
  if (Count != nullptr) *Count = total;
  return hash->DigestStr(16);
}

// ---------------------------------------------------------------------------
// TLateStream

TLateStream::~TLateStream() = default;

// A null from CreateStream leaves stream_ empty, so the next call tries again.
core::TStream& TLateStream::Stream() {
  if (!stream_) {
    stream_ = CreateStream();
    if (!stream_) throw core::EStreamError(std::string(ClassName()) + " made no stream");
  }
  return *stream_;
}

int32_t TLateStream::Read(void* Buffer, int32_t Count) {
  return Stream().Read(Buffer, Count);
}

int32_t TLateStream::Write(const void* Buffer, int32_t Count) {
  return Stream().Write(Buffer, Count);
}

int64_t TLateStream::Seek(int64_t Offset, core::TSeekOrigin Origin) {
  return Stream().Seek(Offset, Origin);
}

// ---------------------------------------------------------------------------
// TTemporaryFileStream

TTemporaryFileStream::TTemporaryFileStream(const std::string& FileName, uint32_t Mode)
    : core::TFileStream(FileName, Mode) {}

TTemporaryFileStream::TTemporaryFileStream(int Handle, const std::string& FileName)
    : core::TFileStream(Handle, FileName) {}

// Copies the name and closes the descriptor before deleting, since some platforms refuse to delete
// an open file. Setting handle_ to -1 marks it as closed for the base destructor, which runs next.
TTemporaryFileStream::~TTemporaryFileStream() {
  const std::string name = GetFileName();
  if (handle_ >= 0) sys::SafeClose(handle_);
  handle_ = -1;
  sys::DeleteFileEx(name);
}

// ---------------------------------------------------------------------------
// TFileStreamReleasable

TFileStreamReleasable::TFileStreamReleasable(const std::string& FileName, uint32_t Mode)
    : file_name_(FileName), mode_(Mode) {}

TFileStreamReleasable::~TFileStreamReleasable() {
  Release();
}

core::TFileStream& TFileStreamReleasable::File() {
  if (!file_) {
    uint32_t mode = mode_;
    // Opening with fmCreate again would truncate what was already written. The whole fmCreate mask
    // is compared, so a mode that shares only some of its bits does not count.
    if (opened_before_ && (mode & core::fmCreate) == core::fmCreate) mode = core::fmOpenReadWrite;
    file_ = std::make_unique<core::TFileStream>(file_name_, mode);
    // Set only once the constructor has succeeded: if it throws, the next try still uses the
    // stored mode.
    opened_before_ = true;
  }
  return *file_;
}

void TFileStreamReleasable::Release() {
  file_.reset();
}

int32_t TFileStreamReleasable::Read(void* Buffer, int32_t Count) {
  return File().Read(Buffer, Count);
}

int32_t TFileStreamReleasable::Write(const void* Buffer, int32_t Count) {
  return File().Write(Buffer, Count);
}

int64_t TFileStreamReleasable::Seek(int64_t Offset, core::TSeekOrigin Origin) {
  return File().Seek(Offset, Origin);
}

}  // namespace streams
