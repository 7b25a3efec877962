// The chunked store behind StringBuilder: fragments are kept in blocks of
// 255 entries, short ones (up to 8 bytes) inline and long ones by reference,
// so appending never copies the text gathered so far. Core types, strings
// and collections.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
    if (S.size() <= sizeof(TStringRec::Inline)) {
      AppendShort(S);
      return;
    }
    AddLongEntry(CopyToChunk(S), static_cast<int64_t>(S.size()));
  }
  // The same, taking over a long S without copying its bytes.
  void AppendString(std::string&& S);
  // Adds one byte: merged into the previous entry of the current block while
  // that holds fewer than 8 bytes, else a new entry of one byte.
  void AppendChar(char C) {
    if (EntryIndex > 0 && EntryIndex <= TAnsiStringsBlock::EntryCount && CurrentBlock != nullptr) {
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
  PStringRec NextEntry() {
    if (EntryIndex >= TAnsiStringsBlock::EntryCount) AllocBlock();
    return &CurrentBlock->Entries[EntryIndex++];
  }
  void AddLongEntry(const char* Bytes, int64_t Len);
  void AppendShort(std::string_view S);
  const char* CopyToChunk(std::string_view S);

  PStringsBlock FirstBlock = nullptr;
  PStringsBlock CurrentBlock = nullptr;
  int32_t EntryIndex = TAnsiStringsBlock::EntryCount;
  int64_t TotalLength = 0;
  // Storage of the long fragments.
  std::vector<std::unique_ptr<char[]>> Chunks;
  char* ChunkFree = nullptr;
  size_t ChunkLeft = 0;
  size_t NextChunkSize = 4096;
  std::deque<std::string> Adopted;  // a deque never moves its strings
};

}  // namespace core
