#include "core/KXStringData.h"

#include <cstring>

namespace core {

void TStringData::AllocBlock() {
  PStringsBlock block = new TAnsiStringsBlock{};
  if (CurrentBlock != nullptr)
    CurrentBlock->Next = block;
  else
    FirstBlock = block;
  CurrentBlock = block;
  EntryIndex = 0;
}

void TStringData::AddLongEntry(const char* Bytes, int64_t Len) {
  PStringRec entry = NextEntry();
  entry->Len = Len;
  entry->Ref = Bytes;
  TotalLength += Len;
}

const char* TStringData::CopyToChunk(std::string_view S) {
  // Chunks stay below the allocator's mapping threshold, so they are reused.
  constexpr size_t kMaxChunk = size_t{64} << 10;
  if (S.size() > ChunkLeft) {
    if (S.size() >= NextChunkSize / 4) {
      // A large fragment gets a chunk of its own; the current one stays open.
      Chunks.push_back(std::make_unique_for_overwrite<char[]>(S.size()));
      std::memcpy(Chunks.back().get(), S.data(), S.size());
      return Chunks.back().get();
    }
    Chunks.push_back(std::make_unique_for_overwrite<char[]>(NextChunkSize));
    ChunkFree = Chunks.back().get();
    ChunkLeft = NextChunkSize;
    if (NextChunkSize < kMaxChunk) NextChunkSize *= 2;
  }
  char* at = ChunkFree;
  std::memcpy(at, S.data(), S.size());
  ChunkFree += S.size();
  ChunkLeft -= S.size();
  return at;
}

void TStringData::AppendShort(std::string_view S) {
  if (S.size() <= 1) {
    if (!S.empty()) AppendChar(S[0]);
    return;
  }
  PStringRec entry = NextEntry();
  entry->Len = static_cast<int64_t>(S.size());
  std::memcpy(entry->Inline, S.data(), S.size());
  TotalLength += static_cast<int64_t>(S.size());
}

void TStringData::AppendString(std::string&& S) {
  // Short strings are cheaper to copy into a chunk (and their bytes may live
  // inside the string object itself, which does not stay put).
  if (S.size() <= 64) {
    AppendString(std::string_view(S));
    return;
  }
  const auto len = static_cast<int64_t>(S.size());
  Adopted.push_back(std::move(S));
  AddLongEntry(Adopted.back().data(), len);
}

std::string TStringData::Flatten() const {
  std::string out;
  out.reserve(static_cast<size_t>(TotalLength));
  for (const TAnsiStringsBlock* block = FirstBlock; block != nullptr; block = block->Next) {
    for (const TStringRec& entry : block->Entries) {
      if (entry.Len == 0) break;
      const char* bytes =
          entry.Len <= static_cast<int64_t>(sizeof(entry.Inline)) ? entry.Inline : entry.Ref;
      out.append(bytes, static_cast<size_t>(entry.Len));
    }
  }
  return out;
}

void TStringData::Clear() {
  PStringsBlock block = FirstBlock;
  while (block != nullptr) {
    PStringsBlock next = block->Next;
    delete block;
    block = next;
  }
  FirstBlock = nullptr;
  CurrentBlock = nullptr;
  EntryIndex = TAnsiStringsBlock::EntryCount;
  TotalLength = 0;
  Chunks.clear();
  ChunkFree = nullptr;
  ChunkLeft = 0;
  NextChunkSize = 4096;
  Adopted.clear();
}

int32_t TStringData::BlockCount() const {
  int32_t n = 0;
  for (const TAnsiStringsBlock* block = FirstBlock; block != nullptr; block = block->Next) ++n;
  return n;
}

}  // namespace core
