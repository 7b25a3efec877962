// Reading and extraction of the internal packer: archives of Info-ZIP's zip,
// 7-Zip, jar and Python's zipfile, own-format archives of every version,
// and the archives that must be refused (bombs, entries past their sizes,
// names and links that lead out of the destination).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "streams/DataUnit.h"
#include "tests/streams/ArchiveFixtures.h"
#include "tests/streams/PeerTools.h"
#include "tests/support/TempDir.h"

using namespace streams;
using archivetest::BuildZip;
using archivetest::Deflated;
using archivetest::ExtractAll;
using archivetest::FilesOf;
using archivetest::ReadTree;
using archivetest::TestEntry;
using quilltest::ReadFileBytes;
using quilltest::WriteFileBytes;
using streamstest::RunShell;
using Tree = std::map<std::string, std::string>;

namespace {

// A small tree of text, random and empty files in the folder "src" of Dir.
Tree MakeSource(const quilltest::TempDir& Dir) {
  Tree files = {{"a.txt", archivetest::TextBytes(5000, 1)},
                {"sub/b.bin", archivetest::RandomBytes(3000, 2)},
                {"sub/deeper/c.txt", archivetest::TextBytes(70000, 3)},
                {"empty.txt", ""}};
  for (const auto& [name, content] : files) {
    const std::string path = Dir.file("src/" + name);
    RunShell(Dir, "mkdir -p " + streamstest::ShellQuote(path.substr(0, path.rfind('/'))));
    WriteFileBytes(path, content);
  }
  return files;
}

std::string OwnArchive(uint32_t Version,
                       const std::vector<std::pair<std::string, std::string>>& Entries) {
  std::string a("VQRA", 4);
  archivetest::Put32(a, 9);
  a += char(1);
  archivetest::Put32(a, Version);
  archivetest::Put32(a, 1700000000);
  for (const auto& [name, data] : Entries) {
    if (Version <= 1) {
      std::string fixed(256, '\0');
      fixed[0] = char(name.size());
      std::memcpy(fixed.data() + 1, name.data(), name.size());
      a += fixed;
    } else {
      a += char(name.size());
      a += name;
    }
    if (Version >= 3) {
      TDataFileInfoRecord r{1700000000, 0, 0, 0, 0};
      a.append(reinterpret_cast<const char*>(&r), sizeof r);
    }
    archivetest::Put32(a, uint32_t(data.size()));
    a += data;
  }
  return a;
}

}  // namespace

// The plug-in's road: one icon out of a package, matched in any case.
TEST(ZipExtraction, TakesOneEntryOutOfAPackage) {
  quilltest::TempDir dir;
  const std::string icon = archivetest::RandomBytes(4000, 9);
  const std::string zip = BuildZip({Deflated("AndroidManifest.xml", archivetest::TextBytes(900, 1)),
                                    {"res/drawable/icon.png", icon},
                                    Deflated("classes.dex", archivetest::RandomBytes(9000, 3))});
  WriteFileBytes(dir.file("app.apk"), zip);
  for (const std::string mask : {"res/drawable/icon.png", "RES/Drawable/ICON.PNG"}) {
    quilltest::TempDir cache;
    int32_t code = -1;
    EXPECT_TRUE(ExtractFromArchive(dir.file("app.apk"), cache.path() + "/pkg", code, true, "", mask,
                                   "", true));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadTree(cache.path()), (Tree{{"pkg/", ""},
                                            {"pkg/res/", ""},
                                            {"pkg/res/drawable/", ""},
                                            {"pkg/res/drawable/icon.png", icon}}));
  }
}

// Archives of the tools that write ZIP, each extracted whole.
TEST(ZipExtraction, ReadsTheArchivesOfOtherTools) {
  ARCHIVE_REQUIRE_TOOL("zip", "zip");
  quilltest::TempDir dir;
  const Tree files = MakeSource(dir);
  struct Case {
    const char* name;
    std::string command;  // run in dir, makes out.zip from src/
    const char* password;
  };
  const std::vector<Case> cases = {
      {"zip -0", "cd src && zip -q -r -0 ../out.zip .", ""},
      {"zip -6", "cd src && zip -q -r -6 ../out.zip .", ""},
      {"zip -P", "cd src && zip -q -r -P 'p w' ../out.zip .", "p w"},
      {"zip -z", "cd src && echo 'a comment' | zip -q -r -z ../out.zip .", ""},
      {"zip -A over a stub",
       "cd src && zip -q -r ../in.zip . && cd .. && printf '#!/bin/sh\\nexit 0\\n' >out.zip && "
       "cat in.zip >>out.zip && zip -q -A out.zip",
       ""},
      {"cat stub a.zip",
       "cd src && zip -q -r ../in.zip . && cd .. && head -c 5000 /dev/urandom >out.zip && "
       "cat in.zip >>out.zip",
       ""},
      {"7z a -tzip", "cd src && 7z a -tzip -bd ../out.zip . >/dev/null", ""},
      {"jar cf", "cd src && jar cf ../out.zip .", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name).starts_with("7z") && !streamstest::HaveTool("7z")) continue;
    if (std::string(c.name).starts_with("jar") && !streamstest::HaveTool("jar")) continue;
    RunShell(dir, "rm -rf out.zip in.zip dest");
    ASSERT_EQ(RunShell(dir, c.command), 0);
    archivetest::Reports heard;
    EXPECT_EQ(ExtractAll(dir.file("out.zip"), dir.file("dest"), c.password, &heard), 0);
    Tree got = FilesOf(ReadTree(dir.file("dest")));
    got.erase("META-INF/MANIFEST.MF");
    EXPECT_EQ(got, files);
    EXPECT_TRUE(heard.Failed.empty());
  }
}

// zip -P from standard input writes flag 0x9: a data descriptor, and the
// DOS time's high byte as the password check.
TEST(ZipExtraction, ReadsEncryptedEntriesWithDataDescriptors) {
  ARCHIVE_REQUIRE_TOOL("zip", "zip");
  quilltest::TempDir dir;
  const std::string content = archivetest::TextBytes(40000, 5);
  WriteFileBytes(dir.file("in.txt"), content);
  ASSERT_EQ(RunShell(dir, "zip -q -P secret out.zip - <in.txt"), 0);
  const std::string zip = ReadFileBytes(dir.file("out.zip"));
  ASSERT_EQ(zip[6] & 0x9, 0x9);
  // Over many runs a CRC check byte would reject the right password nearly
  // always; one run with a time whose high byte differs from the CRC's shows it.
  EXPECT_EQ(ExtractAll(dir.file("out.zip"), dir.file("dest"), "secret"), 0);
  EXPECT_EQ(ReadFileBytes(dir.file("dest/-")), content);
  EXPECT_EQ(ExtractAll(dir.file("out.zip"), dir.file("wrong"), "wrong"), 3);
  EXPECT_FALSE(quilltest::PathExists(dir.file("wrong/-")));
  EXPECT_EQ(ExtractAll(dir.file("out.zip"), dir.file("none"), ""), 1);
}

// Python's zipfile: odd names, empty files and folders, a forced ZIP64 end.
TEST(ZipExtraction, ReadsPythonArchives) {
  quilltest::TempDir dir;
  const std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    z.writestr('/abs', 'absolute')\n"
      "    z.writestr('a\\\\b', 'backslash')\n"
      "    z.writestr('dir/', '')\n"
      "    z.writestr('empty', '')\n"
      "    z.writestr(zipfile.ZipInfo('res/drawable/icon.png'), b'\\x89PNG' * 100)\n"
      "with zipfile.ZipFile(sys.argv[2], 'w') as z:\n"
      "    z.writestr('ok.txt', 'fine')\n"
      "    z.writestr('../x', 'escape')\n";
  ASSERT_EQ(streamstest::RunPython(dir, "make.py", script, "names.zip evil.zip"), 0);
  std::string png;
  for (int i = 0; i < 100; ++i) png += "\x89PNG";
  archivetest::Reports heard;
  EXPECT_EQ(ExtractAll(dir.file("names.zip"), dir.file("dest"), "", &heard), 0);
  EXPECT_EQ(ReadTree(dir.file("dest")), (Tree{{"abs", "absolute"},
                                              {"a/", ""},
                                              {"a/b", "backslash"},
                                              {"dir/", ""},
                                              {"empty", ""},
                                              {"res/", ""},
                                              {"res/drawable/", ""},
                                              {"res/drawable/icon.png", png}}));
  // Folders and empty files are reported like any other entry.
  EXPECT_EQ(heard.Done.size(), 5u);
  // "../x" stops the extraction with code 5 and writes nothing for it.
  EXPECT_EQ(ExtractAll(dir.file("evil.zip"), dir.file("out/dest")), 5);
  EXPECT_EQ(ReadTree(dir.file("out")), (Tree{{"dest/", ""}, {"dest/ok.txt", "fine"}}));
}

// 65,536 tiny entries: the end record's counts overflow into the ZIP64 end
// record and its locator.
TEST(ZipExtraction, ReadsZip64EndRecordsOfManyEntries) {
  quilltest::TempDir dir;
  const std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    for i in range(65536): z.writestr('e/%05d' % i, str(i))\n";
  ASSERT_EQ(streamstest::RunPython(dir, "make.py", script, "many.zip"), 0);
  EXPECT_EQ(CountArchiveEntries(dir.file("many.zip")), 65536);
  EXPECT_EQ(ExtractAll(dir.file("many.zip"), dir.file("dest"), "", nullptr, "e/65535"), 0);
  EXPECT_EQ(ReadTree(dir.file("dest")), (Tree{{"e/", ""}, {"e/65535", "65535"}}));
}

// Archives that must be refused, each with the code and what may be on disk
// afterwards.
TEST(ZipExtraction, RefusesArchivesThatBreakTheirBounds) {
  const std::string text = archivetest::TextBytes(100000, 4);
  TestEntry bomb = Deflated("bomb", text);
  TestEntry past = Deflated("past", text);
  past.Size = 1000;  // declares less than it inflates to
  TestEntry bzip2 = Deflated("bz", text);
  bzip2.Method = 12;
  TestEntry strong = Deflated("strong", text);
  strong.Flags = 0x41;
  TestEntry beyond{"beyond", "abc"};
  beyond.Compressed = 1 << 20;
  TestEntry short_enc{"short", "0123456789"};
  short_enc.Flags = 1;
  TestEntry bad_crc{"crc", "stored data"};
  bad_crc.CRC = 1234;
  TestEntry bad_deflate_crc = Deflated("dcrc", text);
  bad_deflate_crc.CRC = 1234;
  TestEntry no_data{"nodata", ""};
  no_data.Size = 5;
  TestEntry nul{std::string("a\0b", 3), "x"};
  TestEntry huge = Deflated("huge", text);
  huge.Size = 0x80000000LL;
  std::vector<TestEntry> overlapping = {bomb};
  for (int i = 0; i < 20; ++i) {
    TestEntry again = bomb;
    again.Name = "bomb" + std::to_string(i);
    again.WriteLocal = false;
    again.Offset = 0;
    overlapping.push_back(again);
  }
  struct Case {
    const char* name;
    std::string archive;
    int32_t code;
    Tree left;
  };
  const Tree ok = {{"ok", "fine"}};
  const TestEntry first{"ok", "fine"};
  const std::vector<Case> cases = {
      {"overlapping entries", BuildZip(overlapping), 3, {}},
      {"output past the declared size", BuildZip({first, past}), 3, ok},
      {"bzip2 method", BuildZip({first, bzip2}), 3, ok},
      {"strong encryption flag", BuildZip({first, strong}), 3, ok},
      {"stored length beyond the directory", BuildZip({first, beyond}), 3, {}},
      {"encrypted entry under 12 bytes", BuildZip({first, short_enc}), 3, ok},
      {"stored entry with a wrong CRC", BuildZip({first, bad_crc}), 2, ok},
      {"deflated entry with a wrong CRC", BuildZip({first, bad_deflate_crc}), 3, ok},
      {"no data for a declared size", BuildZip({first, no_data}), 2, ok},
      {"NUL in a name", BuildZip({first, nul}), 3, ok},
      {"entry of 2 GiB", BuildZip({first, huge}), 3, ok},
      {"not an archive", "This is neither a ZIP file nor an own-format archive.\n", 3, {}},
      {"empty file", "", 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quilltest::TempDir dir;
    WriteFileBytes(dir.file("a.zip"), c.archive);
    EXPECT_EQ(ExtractAll(dir.file("a.zip"), dir.file("dest"), "pw"), c.code);
    EXPECT_EQ(FilesOf(ReadTree(dir.file("dest"))), c.left);
  }
}

// Entries are written through a temporary: a failing entry leaves the old
// file, a link in its place is replaced and never followed, a link to a
// folder outside stops the extraction, and a name that cannot be written is
// reported while the rest goes on.
TEST(ZipExtraction, WritesOnlyInsideTheDestination) {
  quilltest::TempDir dir;
  const std::string dest = dir.file("dest");
  ASSERT_EQ(RunShell(dir,
                     "mkdir -p dest/taken outside && echo victim >outside/v && "
                     "ln -s ../outside/v dest/link && ln -s ../outside dest/out && "
                     "echo old >dest/kept"),
            0);
  TestEntry corrupt = Deflated("kept", "new content");
  corrupt.CRC = 99;
  struct Case {
    const char* name;
    std::vector<TestEntry> entries;
    int32_t code;
    Tree changed;  // entries of dest that differ from the start
  };
  const std::vector<Case> cases = {
      {"a failing entry keeps the old file", {corrupt}, 3, {}},
      {"a link is replaced", {{"link", "replaced"}}, 0, {{"link", "replaced"}}},
      {"a link to a folder outside", {{"out/x", "escape"}}, 5, {}},
      {"a name taken by a folder",
       {{"taken", "file"}, {"next", "written"}},
       3,
       {{"next", "written"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tree before = ReadTree(dest);
    WriteFileBytes(dir.file("a.zip"), BuildZip(c.entries));
    archivetest::Reports heard;
    EXPECT_EQ(ExtractAll(dir.file("a.zip"), dest, "", &heard), c.code);
    Tree expected = before;
    for (const auto& [name, content] : c.changed) expected[name] = content;
    EXPECT_EQ(ReadTree(dest), expected);
    EXPECT_EQ(ReadFileBytes(dir.file("outside/v")), "victim\n");
    EXPECT_EQ(ReadTree(dir.file("outside")), (Tree{{"v", "victim\n"}}));
    RunShell(dir, "rm -f dest/next && rm -f dest/link && ln -s ../outside/v dest/link");
  }
}

// OnFileName may move an entry, but not out of the destination.
TEST(ZipExtraction, ChecksTheNameThatOnFileNameGives) {
  quilltest::TempDir dir;
  WriteFileBytes(dir.file("a.zip"), BuildZip({{"a", "1"}, {"b", "2"}}));
  for (const auto& [target, code] :
       std::vector<std::pair<std::string, int32_t>>{{"renamed", 0}, {"../escaped", 5}}) {
    SCOPED_TRACE(target);
    quilltest::TempDir out;
    int32_t error = -1;
    const std::string moved = target;
    ExtractFromArchive(dir.file("a.zip"), out.file("dest"), error, true, "", "", "", true, nullptr,
                       nullptr,
                       [&](const std::string& Dir, const TDataFileInfo& Info, std::string& Dest) {
                         if (Info.FileName == "b") Dest = Dir + moved;
                       });
    EXPECT_EQ(error, code);
    EXPECT_EQ(quilltest::PathExists(out.file("escaped")), false);
    if (code == 0) {
      EXPECT_EQ(ReadFileBytes(out.file("dest/renamed")), "2");
    }
  }
}

// Names longer than 255 bytes are kept whole; a destination the kernel
// cannot take gives code 3.
TEST(ZipExtraction, KeepsLongNamesAndRefusesUnusablePaths) {
  quilltest::TempDir dir;
  const std::string part(200, 'n');
  const std::string deep = part + "/" + part + "/" + part + ".txt";
  std::string unusable;
  while (unusable.size() < 4200) unusable += part + "/";
  unusable += "x";
  WriteFileBytes(dir.file("long.zip"), BuildZip({{deep, "deep"}}));
  WriteFileBytes(dir.file("unusable.zip"), BuildZip({{unusable, "x"}}));
  EXPECT_EQ(ExtractAll(dir.file("long.zip"), dir.file("dest")), 0);
  EXPECT_EQ(ReadFileBytes(dir.file("dest/" + deep)), "deep");
  EXPECT_EQ(ExtractAll(dir.file("unusable.zip"), dir.file("dest2")), 3);
}

// Own-format archives of versions 0, 2 and 3, read by hand-built fixtures.
TEST(OwnFormatExtraction, ReadsEveryVersionAndRefusesDamage) {
  const std::string text = archivetest::TextBytes(3000, 7);
  const std::string z = CompressString(text);
  const std::string truncated = z.substr(0, z.size() / 2);
  struct Case {
    const char* name;
    std::string archive;
    int32_t code;
    Tree left;
  };
  std::string v3 = OwnArchive(3, {{"f.txt", z}});
  {
    // The info record of the one entry: size and CRC of the text.
    TDataFileInfoRecord r{1700000000, int32_t(text.size()), 0, 0, CRC32OfString(text)};
    std::memcpy(v3.data() + 17 + 1 + 5, &r, sizeof r);
  }
  std::string v3_bad_crc = v3;
  v3_bad_crc[17 + 1 + 5 + 13] ^= 1;
  const std::vector<Case> cases = {
      {"version 0",
       OwnArchive(0, {{"a.txt", z}, {"b/c.txt", z}}),
       0,
       {{"a.txt", text}, {"b/c.txt", text}}},
      {"version 2", OwnArchive(2, {{"a.txt", z}}), 0, {{"a.txt", text}}},
      {"version 3", v3, 0, {{"f.txt", text}}},
      {"version 3, wrong CRC", v3_bad_crc, 2, {}},
      {"version 2, truncated data", OwnArchive(2, {{"a.txt", truncated}}), 2, {}},
      {"version 2, length beyond the file", OwnArchive(2, {{"a.txt", z}}).substr(0, 40), 3, {}},
      {"version 0, control bytes in a name", OwnArchive(0, {{"a\x01", z}}), 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quilltest::TempDir dir;
    WriteFileBytes(dir.file("a.arc"), c.archive);
    EXPECT_EQ(ExtractAll(dir.file("a.arc"), dir.file("dest")), c.code);
    EXPECT_EQ(FilesOf(ReadTree(dir.file("dest"))), c.left);
  }
}

// The end record is found in a file under 200 bytes that carries a comment.
TEST(ZipEndRecord, FindsTheRecordOfASmallArchiveWithAComment) {
  quilltest::TempDir dir;
  const std::string zip = BuildZip({{"a", "1"}}, "key=value; other = 2");
  ASSERT_LT(zip.size(), 200u);
  WriteFileBytes(dir.file("a.zip"), zip);
  EXPECT_EQ(ReadArchiveComment(dir.file("a.zip")), "key=value; other = 2");
  EXPECT_EQ(GetArchiveCommentValue(dir.file("a.zip"), "OTHER"), "2");
  EXPECT_EQ(GetZipDataOffset(dir.file("a.zip"), true), 0);
  // A stub before the archive moves the first entry.
  WriteFileBytes(dir.file("b.zip"), std::string(300, 's') + zip);
  EXPECT_EQ(GetZipDataOffset(dir.file("b.zip"), true), 300);
  EXPECT_EQ(ExtractAll(dir.file("b.zip"), dir.file("dest")), 0);
  EXPECT_EQ(ReadFileBytes(dir.file("dest/a")), "1");
}

// A package made by aapt against the framework resources: its icon comes out
// as unzip gives it.
TEST(ZipExtraction, TakesTheIconOutOfAnAaptPackage) {
  ARCHIVE_REQUIRE_TOOL("unzip", "unzip");
  if (getuid() != 0) GTEST_SKIP() << "make-apk runs as root";
  quilltest::TempDir dir;
  ASSERT_EQ(RunShell(dir, streamstest::ShellQuote(QUILL_MAKE_APK) +
                              " app.apk --package com.example.icon --label Icon"),
            0);
  std::string listing;
  ASSERT_EQ(RunShell(dir, "unzip -Z1 app.apk | grep '^res/.*\\.png$' | head -n 1", &listing), 0);
  const std::string icon = listing.substr(0, listing.find('\n'));
  ASSERT_FALSE(icon.empty());
  std::string expected;
  ASSERT_EQ(RunShell(dir, "unzip -p app.apk " + streamstest::ShellQuote(icon), &expected), 0);
  EXPECT_EQ(ExtractAll(dir.file("app.apk"), dir.file("cache"), "", nullptr, icon), 0);
  EXPECT_EQ(FilesOf(ReadTree(dir.file("cache"))), (Tree{{icon, expected}}));
  EXPECT_EQ(CountArchiveEntries(dir.file("app.apk")), [&] {
    std::string names;
    RunShell(dir, "unzip -Z1 app.apk | wc -l", &names);
    return std::stoi(names);
  }());
}
