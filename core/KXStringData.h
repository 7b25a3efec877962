// The chunked store behind StringBuilder: fragments are kept in blocks of
// 255 entries, short ones (up to 8 bytes) inline and long ones by reference,
// so appending never copies the text gathered so far. Core types, strings
// and collections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/Object.h"

namespace core {

// One entry of the store: Len bytes (0 marks a free entry), inline when Len
// is 8 or less, else a reference to the fragment's bytes, which the store
// keeps: a string it took over, or its copy in one of the store's chunks.
struct TStringRec {
  int64_t Len;
  union {
    char Inline[8];
    const char* Ref;
  };
};
using PStringRec = TStringRec*;

// 255 entries and the link to the next block (nullptr in the last one).
// Blocks are allocated zero-filled, so free entries have Len 0.
struct TAnsiStringsBlock {
  static constexpr int32_t EntryCount = 255;
  TStringRec Entries[EntryCount];
  TAnsiStringsBlock* Next;
};
using PStringsBlock = TAnsiStringsBlock*;

// The store: owns its blocks and every long fragment. Long fragments given as
// views are copied once into chunks of the store (so appending costs no
// allocation per fragment); strings given by value are taken over and kept
// as they are. One thread at a time.
class TStringData : public TObject {
 public:
  QUILL_CLASS_NAME(TStringData)

  TStringData() = default;
  ~TStringData() override { Clear(); }

  // Adds S as the next fragment: nothing for "", AppendChar for one byte,
  // otherwise a new entry (inline up to 8 bytes, else a reference to a copy
  // of S). Allocates a block when the current one is full.
  void AppendString(std::string_view S) {
    const size_t n = S.size();
    if (n > sizeof(TStringRec::Inline)) {
      if (n > ChunkLeft || EntryIndex >= TAnsiStringsBlock::EntryCount) {
        AppendLong(S);
        return;
      }
      char* at = ChunkFree;
      CopyLong(at, S.data(), n);
      ChunkFree += n;
      ChunkLeft -= n;
      PStringRec entry = &CurrentBlock->Entries[EntryIndex++];
      entry->Len = static_cast<int64_t>(n);
      entry->Ref = at;
      TotalLength += static_cast<int64_t>(n);
    } else if (n >= 2) {
      PStringRec entry = NextEntry();
      entry->Len = static_cast<int64_t>(n);
      CopyShort(entry->Inline, S.data(), n);
      TotalLength += static_cast<int64_t>(n);
    } else if (n == 1) {
      AppendChar(S[0]);
    }
  }
  // The same, taking over a long S without copying its bytes.
  void AppendString(std::string&& S);
  // Adds one byte: merged into the previous entry of the current block while
  // that holds fewer than 8 bytes, else a new entry of one byte.
  void AppendChar(char C) {
    if (CurrentBlock != nullptr && EntryIndex > 0) {
      PStringRec previous = &CurrentBlock->Entries[EntryIndex - 1];
      if (previous->Len < static_cast<int64_t>(sizeof(TStringRec::Inline))) {
        previous->Inline[previous->Len++] = C;
        ++TotalLength;
        return;
      }
    }
    PStringRec entry = NextEntry();
    entry->Len = 1;
    entry->Inline[0] = C;
    ++TotalLength;
  }
  // Links a new zero-filled block after the current one and makes it current.
  void AllocBlock();
  // The whole content in one string of exactly TotalLength bytes.
  std::string Flatten() const;
  // Frees every block and fragment; the store is empty again.
  void Clear();

  int64_t GetTotalLength() const { return TotalLength; }
  const TAnsiStringsBlock* GetFirstBlock() const { return FirstBlock; }
  int32_t GetEntryIndex() const { return EntryIndex; }
  // Number of blocks allocated.
  int32_t BlockCount() const;

 private:
  // A piece of storage of the long fragments, the bytes following the
  // header; the chunks of a store are chained, newest first.
  struct TChunk {
    TChunk* Next;
    size_t Size;  // bytes after the header, the slack not counted
  };
  struct T16 {
    char Bytes[16];
  };
  // A string taken over by AppendString(std::string&&).
  struct TAdopted {
    TAdopted* Next;
    std::string Bytes;
  };

  // 2 to 8 bytes with two loads and two stores, which may overlap.
  static void CopyShort(char* To, const char* From, size_t N) {
    if (N >= 4) {
      CopyEnds<uint32_t>(To, From, N);
    } else {
      CopyEnds<uint16_t>(To, From, N);
    }
  }
  // More than 8 bytes: up to 64 without a call.
  static void CopyLong(char* To, const char* From, size_t N) {
    if (N <= 16) {
      CopyEnds<uint64_t>(To, From, N);
    } else if (N <= 32) {
      CopyEnds<T16>(To, From, N);
    } else if (N <= 64) {
      CopyEnds<T16>(To, From, 32);
      CopyEnds<T16>(To + N - 32, From + N - 32, 32);
    } else {
      std::memcpy(To, From, N);
    }
  }
  // The first and the last sizeof(T) bytes of N (sizeof(T) <= N <= 2 * sizeof(T)).
  template <class T>
  static void CopyEnds(char* To, const char* From, size_t N) {
    T head, tail;
    std::memcpy(&head, From, sizeof(T));
    std::memcpy(&tail, From + N - sizeof(T), sizeof(T));
    std::memcpy(To, &head, sizeof(T));
    std::memcpy(To + N - sizeof(T), &tail, sizeof(T));
  }
  PStringRec NextEntry() {
    if (EntryIndex >= TAnsiStringsBlock::EntryCount) AllocBlock();
    return &CurrentBlock->Entries[EntryIndex++];
  }
  void AddLongEntry(const char* Bytes, int64_t Len) {
    PStringRec entry = NextEntry();
    entry->Len = Len;
    entry->Ref = Bytes;
    TotalLength += Len;
  }
  // A long fragment when the current chunk or block is full.
  void AppendLong(std::string_view S);
  const char* CopyToChunk(std::string_view S);
  char* NewChunk(size_t Size);
  // Frees a chunk (or keeps a first-size one as the thread's spare).
  static void FreeChunk(TChunk* Chunk);
  // Frees a block whose first Used entries were written (or keeps it as the
  // thread's spare).
  static void FreeBlock(PStringsBlock Block, int32_t Used);

  PStringsBlock FirstBlock = nullptr;
  PStringsBlock CurrentBlock = nullptr;
  int32_t EntryIndex = TAnsiStringsBlock::EntryCount;
  int64_t TotalLength = 0;
  // Storage of the long fragments.
  TChunk* Chunks = nullptr;
  char* ChunkFree = nullptr;
  size_t ChunkLeft = 0;
  size_t NextChunkSize = kFirstChunkSize;
  TAdopted* Adopted = nullptr;

  // Blocks and chunks are allocated with this many bytes past their end, so
  // that Flatten moves any fragment of up to this length, inline or in a
  // chunk, with one copy of this fixed size.
  static constexpr size_t kCopySlack = 64;
  static constexpr size_t kBlockBytes = sizeof(TAnsiStringsBlock) + kCopySlack;
  // The first chunk fits the allocator's per-thread cache of small blocks.
  static constexpr size_t kFirstChunkSize = 1024 - sizeof(TChunk) - kCopySlack;
};

}  // namespace core
