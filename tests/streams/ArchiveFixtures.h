// Fixtures of the packer tests: a ZIP builder that writes any field as the
// test wants it (for archives real tools never write), the files of a folder
// tree, and extraction with the callback's reports collected.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "streams/DataUnit.h"
#include "tests/streams/PeerTools.h"
#include "tests/support/TempDir.h"

// Skips the test when the program Tool (of the Debian package Package) is
// missing.
#define ARCHIVE_REQUIRE_TOOL(Tool, Package) \
  if (!streamstest::HaveTool(Tool))         \
  GTEST_SKIP() << Tool << " (Debian package " << Package << ") is missing"

namespace archivetest {

inline void Put16(std::string& S, uint32_t V) {
  S += char(V & 0xFF);
  S += char((V >> 8) & 0xFF);
}
inline void Put32(std::string& S, uint32_t V) {
  Put16(S, V & 0xFFFF);
  Put16(S, V >> 16);
}

// One entry of a hand-built ZIP file: Data is the stored bytes as they go
// into the archive; the sizes and CRC default to what Data is when stored.
struct TestEntry {
  std::string Name;
  std::string Data;
  uint16_t Method = 0;
  uint16_t Flags = 0;
  int64_t CRC = -1;         // -1: the CRC-32 of Data
  int64_t Size = -1;        // -1: Data's length
  int64_t Compressed = -1;  // -1: Data's length
  int64_t Offset = -1;      // -1: where the local header was written
  bool WriteLocal = true;   // false: only a directory record (it points at Offset)
};

// A ZIP file of Entries: local headers and data, the directory, the end
// record.
inline std::string BuildZip(const std::vector<TestEntry>& Entries,
                            const std::string& Comment = "") {
  std::string out, dir;
  uint32_t last_offset = 0;
  for (const TestEntry& e : Entries) {
    const uint32_t crc = e.CRC >= 0 ? uint32_t(e.CRC) : streams::CRC32OfString(e.Data);
    const uint32_t size = e.Size >= 0 ? uint32_t(e.Size) : uint32_t(e.Data.size());
    const uint32_t csize = e.Compressed >= 0 ? uint32_t(e.Compressed) : uint32_t(e.Data.size());
    if (e.WriteLocal) last_offset = uint32_t(out.size());
    const uint32_t offset = e.Offset >= 0 ? uint32_t(e.Offset) : last_offset;
    if (e.WriteLocal) {
      Put32(out, 0x04034b50);
      Put16(out, 20);
      Put16(out, e.Flags);
      Put16(out, e.Method);
      Put32(out, 0x5A210000);  // 2025-01-01 00:00
      Put32(out, crc);
      Put32(out, csize);
      Put32(out, size);
      Put16(out, uint32_t(e.Name.size()));
      Put16(out, 0);
      out += e.Name + e.Data;
    }
    Put32(dir, 0x02014b50);
    Put16(dir, 20);
    Put16(dir, 20);
    Put16(dir, e.Flags);
    Put16(dir, e.Method);
    Put32(dir, 0x5A210000);
    Put32(dir, crc);
    Put32(dir, csize);
    Put32(dir, size);
    Put16(dir, uint32_t(e.Name.size()));
    Put16(dir, 0);
    Put16(dir, 0);
    Put16(dir, 0);
    Put16(dir, 0);
    Put32(dir, 0);
    Put32(dir, offset);
    dir += e.Name;
  }
  const uint32_t dir_offset = uint32_t(out.size());
  out += dir;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, uint32_t(Entries.size()));
  Put16(out, uint32_t(Entries.size()));
  Put32(out, uint32_t(dir.size()));
  Put32(out, dir_offset);
  Put16(out, uint32_t(Comment.size()));
  return out + Comment;
}

// A deflated entry of Content (raw deflate).
inline TestEntry Deflated(const std::string& Name, const std::string& Content) {
  TestEntry e;
  e.Name = Name;
  e.Data = streams::CompressStringEx(Content, streams::zcDefault, -15, 8, streams::zsDefault);
  e.Method = 8;
  e.CRC = streams::CRC32OfString(Content);
  e.Size = int64_t(Content.size());
  return e;
}

// Every file below Dir (relative names, '/' after folders, which hold "")
// with its content; symbolic links as "-> target".
inline void ReadTreeInto(const std::string& Dir, const std::string& Rel,
                         std::map<std::string, std::string>& Files) {
  DIR* d = opendir((Dir + "/" + Rel).c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string rel = Rel + name;
    const std::string full = Dir + "/" + rel;
    struct stat st;
    lstat(full.c_str(), &st);
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = readlink(full.c_str(), target, sizeof target);
      Files[rel] = "-> " + std::string(target, n > 0 ? size_t(n) : 0);
    } else if (S_ISDIR(st.st_mode)) {
      Files[rel + "/"] = "";
      ReadTreeInto(Dir, rel + "/", Files);
    } else {
      Files[rel] = quilltest::ReadFileBytes(full);
    }
  }
  closedir(d);
}
inline std::map<std::string, std::string> ReadTree(const std::string& Dir) {
  std::map<std::string, std::string> files;
  ReadTreeInto(Dir, "", files);
  return files;
}

// The files of a tree, without its folders.
inline std::map<std::string, std::string> FilesOf(const std::map<std::string, std::string>& T) {
  std::map<std::string, std::string> files;
  for (const auto& [name, content] : T)
    if (name.back() != '/') files[name] = content;
  return files;
}

// What the callback heard.
struct Reports {
  std::vector<std::string> Done, Failed;
  static void Callback(bool Error, const std::string& FName, const streams::TDataFileInfoRecord&,
                       int64_t, void* Custom) {
    auto* self = static_cast<Reports*>(Custom);
    (Error ? self->Failed : self->Done).push_back(FName);
  }
};

// Extracts everything of Archive into Dest with Overwrite on; the error code.
inline int32_t ExtractAll(const std::string& Archive, const std::string& Dest,
                          const std::string& Password = "", Reports* Heard = nullptr,
                          const std::string& Include = "") {
  int32_t code = -1;
  streams::ExtractFromArchive(Archive, Dest, code, true, "", Include, Password, true,
                              Heard != nullptr ? &Reports::Callback : nullptr, Heard);
  return code;
}

// Bytes of a given length that compress somewhat (text-like) or not at all.
inline std::string TextBytes(size_t Len, unsigned Seed) {
  static const char* words[] = {"packer ", "entry ", "folder ", "deflate ", "zip\n", "data "};
  std::string s;
  while (s.size() < Len) s += words[(s.size() * 7 + Seed) % 6];
  s.resize(Len);
  return s;
}
inline std::string RandomBytes(size_t Len, uint32_t Seed) {
  std::string s(Len, '\0');
  uint32_t x = Seed * 2654435761u + 1;
  for (size_t i = 0; i < Len; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = char(x);
  }
  return s;
}

}  // namespace archivetest
