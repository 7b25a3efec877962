#include "core/KXStringData.h"

#include <new>

namespace core {

namespace {

// One zero-filled block and one first-size chunk kept per thread, so that a
// short-lived store (most builders need a single block and a single chunk)
// neither allocates nor clears them. The state is trivially destructible and
// so usable until the thread ends; the releaser, registered when something
// is first kept, frees both at thread exit and closes the slots for stores
// destroyed after it.
struct TSpare {
  PStringsBlock Block;
  void* Chunk;
  bool Closed;
};
thread_local constinit TSpare Spare{nullptr, nullptr, false};

struct TSpareRelease {
  ~TSpareRelease() {
    ::operator delete(Spare.Block);
    ::operator delete(Spare.Chunk);
    Spare.Block = nullptr;
    Spare.Chunk = nullptr;
    Spare.Closed = true;
  }
  void Register() {}
};
thread_local TSpareRelease SpareRelease;

}  // namespace

void TStringData::AllocBlock() {
  PStringsBlock block = Spare.Block;
  if (block != nullptr) {
    Spare.Block = nullptr;
  } else {
    // Zero-filled, the slack included.
    void* bytes = ::operator new(kBlockBytes);
    std::memset(bytes, 0, kBlockBytes);
    block = new (bytes) TAnsiStringsBlock;
  }
  if (CurrentBlock != nullptr)
    CurrentBlock->Next = block;
  else
    FirstBlock = block;
  CurrentBlock = block;
  EntryIndex = 0;
}

void TStringData::FreeBlock(PStringsBlock Block, int32_t Used) {
  if (Spare.Block == nullptr && !Spare.Closed) {
    SpareRelease.Register();
    // Only the used entries were written; the slack is never written.
    std::memset(static_cast<void*>(Block->Entries), 0,
                sizeof(TStringRec) * static_cast<size_t>(Used));
    Block->Next = nullptr;
    Spare.Block = Block;
    return;
  }
  ::operator delete(Block);
}

char* TStringData::NewChunk(size_t Size) {
  void* bytes;
  if (Size == kFirstChunkSize && Spare.Chunk != nullptr) {
    bytes = Spare.Chunk;
    Spare.Chunk = nullptr;
  } else {
    bytes = ::operator new(sizeof(TChunk) + Size + kCopySlack);
  }
  auto* chunk = new (bytes) TChunk{Chunks, Size};
  Chunks = chunk;
  return reinterpret_cast<char*>(chunk + 1);
}

void TStringData::FreeChunk(TChunk* Chunk) {
  if (Chunk->Size == kFirstChunkSize && Spare.Chunk == nullptr && !Spare.Closed) {
    SpareRelease.Register();
    Spare.Chunk = Chunk;
    return;
  }
  ::operator delete(Chunk);
}

const char* TStringData::CopyToChunk(std::string_view S) {
  char* at;
  if (S.size() <= ChunkLeft) {
    at = ChunkFree;
    ChunkFree += S.size();
    ChunkLeft -= S.size();
  } else if (S.size() >= NextChunkSize / 4) {
    // A large fragment gets a chunk of its own; the current one stays open.
    at = NewChunk(S.size());
  } else {
    // Chunks grow to 64 KiB, below the allocator's mapping threshold, so
    // their memory is reused.
    constexpr size_t kOverhead = sizeof(TChunk) + kCopySlack;
    constexpr size_t kMaxChunk = (size_t{64} << 10) - kOverhead;
    at = NewChunk(NextChunkSize);
    ChunkFree = at + S.size();
    ChunkLeft = NextChunkSize - S.size();
    if (NextChunkSize < kMaxChunk && Chunks->Next != nullptr)
      NextChunkSize = (NextChunkSize + kOverhead) * 2 - kOverhead;
  }
  std::memcpy(at, S.data(), S.size());
  return at;
}

void TStringData::AppendLong(std::string_view S) {
  AddLongEntry(CopyToChunk(S), static_cast<int64_t>(S.size()));
}

void TStringData::AppendString(std::string&& S) {
  // Short strings are cheaper to copy into a chunk (and their bytes may live
  // inside the string object itself, which does not stay put).
  if (S.size() <= 64) {
    AppendString(std::string_view(S));
    return;
  }
  const auto len = static_cast<int64_t>(S.size());
  Adopted = new TAdopted{Adopted, std::move(S)};
  AddLongEntry(Adopted->Bytes.data(), len);
}

std::string TStringData::Flatten() const {
  std::string out(static_cast<size_t>(TotalLength), '\0');
  char* p = out.data();
  char* const end = p + out.size();
  for (const TAnsiStringsBlock* block = FirstBlock; block != nullptr; block = block->Next) {
    // Inline bytes are addressed from the start of the block's allocation,
    // whose slack covers a fixed-size copy from its last entry.
    const char* inline_bytes = reinterpret_cast<const char*>(block) +
                               offsetof(TAnsiStringsBlock, Entries) + offsetof(TStringRec, Inline);
    for (const TStringRec& entry : block->Entries) {
      const auto len = static_cast<size_t>(entry.Len);
      if (len == 0) break;
      // The entry's last 8 bytes read as a reference whatever they hold, so
      // that the choice below needs no branch.
      const char* ref;
      std::memcpy(&ref, entry.Inline, sizeof ref);
      const char* bytes = len > sizeof(entry.Inline) ? ref : inline_bytes;
      inline_bytes += sizeof(TStringRec);
      // Fragments up to the slack's length (inline ones and those in chunks)
      // move in one fixed-size copy; the bytes past len are overwritten by
      // the fragments that follow.
      if (len <= kCopySlack && static_cast<size_t>(end - p) >= kCopySlack)
        std::memcpy(p, bytes, kCopySlack);
      else
        std::memcpy(p, bytes, len);
      p += len;
    }
  }
  return out;
}

void TStringData::Clear() {
  PStringsBlock block = FirstBlock;
  while (block != nullptr) {
    PStringsBlock next = block->Next;
    FreeBlock(block, next != nullptr ? TAnsiStringsBlock::EntryCount : EntryIndex);
    block = next;
  }
  FirstBlock = nullptr;
  CurrentBlock = nullptr;
  EntryIndex = TAnsiStringsBlock::EntryCount;
  TotalLength = 0;
  while (Chunks != nullptr) {
    TChunk* next = Chunks->Next;
    FreeChunk(Chunks);
    Chunks = next;
  }
  ChunkFree = nullptr;
  ChunkLeft = 0;
  NextChunkSize = kFirstChunkSize;
  while (Adopted != nullptr) {
    TAdopted* next = Adopted->Next;
    delete Adopted;
    Adopted = next;
  }
}

int32_t TStringData::BlockCount() const {
  int32_t n = 0;
  for (const TAnsiStringsBlock* block = FirstBlock; block != nullptr; block = block->Next) ++n;
  return n;
}

}  // namespace core
