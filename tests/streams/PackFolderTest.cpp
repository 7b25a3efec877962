// Writing with the internal packer: folders packed into ZIP and own-format
// archives and read back, ZIP archives checked by unzip, zipinfo, 7z and
// Python's zipfile, appends, entry removal and the queries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/AnsiStringList.h"
#include "streams/DataUnit.h"
#include "tests/streams/ArchiveFixtures.h"
#include "tests/streams/PeerTools.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

using namespace streams;
using archivetest::ExtractAll;
using archivetest::FilesOf;
using archivetest::ReadTree;
using quilltest::ReadFileBytes;
using quilltest::WriteFileBytes;
using streamstest::RunShell;
using Tree = std::map<std::string, std::string>;

namespace {

// Writes Files below Dir/Folder.
void WriteTree(const quilltest::TempDir& Dir, const std::string& Folder, const Tree& Files) {
  // Each file's directory is made first, nested levels included: for "src" and "sub/b.bin" the cut
  // at the last slash leaves a path ending in "src/sub". The cut always finds a slash, since one
  // is put between Folder and the name.
  for (const auto& [name, content] : Files) {
    const std::string path = Dir.file(Folder + "/" + name);
    RunShell(Dir, "mkdir -p " + streamstest::ShellQuote(path.substr(0, path.rfind('/'))));
    WriteFileBytes(path, content);
  }
}

// The tree is built on the first call and then shared, so what a test packs and what it later
// compares against are the same bytes. It holds four files, one of them empty and two in nested
// directories; tests below count on that four.
const Tree& SourceFiles() {
  static const Tree files = {{"a.txt", archivetest::TextBytes(5000, 1)},
                             {"sub/b.bin", archivetest::RandomBytes(3000, 2)},
                             {"sub/deeper/c.txt", archivetest::TextBytes(70000, 3)},
                             {"empty.txt", ""}};
  return files;
}

// Fixes the arguments these tests do not vary. The order differs from PackFolder's, where Append
// comes third and OwnFormat follows the password. Heard switches the reports on: when it is null
// no callback is passed, otherwise it is handed over as the callback's context.
bool Pack(const std::string& Archive, const std::string& Source, bool OwnFormat,
          const std::string& Password = "", bool Append = false, const std::string& Exclude = "",
          archivetest::Reports* Heard = nullptr, const std::string& Comment = "") {
  return PackFolder(Archive, Source, Append, "", Exclude, true, 0, 0, false, Password, OwnFormat,
                    zcDefault, false, Heard != nullptr ? &archivetest::Reports::Callback : nullptr,
                    Heard, true, Comment);
}

}  // namespace

// A folder packed into either format extracts to the same files and times.
TEST(PackFolder, RoundTripsBothFormatsWithAndWithoutPassword) {
  quilltest::TempDir dir;
  WriteTree(dir, "src", SourceFiles());
  // An odd second: DOS times keep two-second steps.
  const time_t when = 1700000001;
  ASSERT_EQ(RunShell(dir, "touch -d @1700000001 src/a.txt"), 0);
  for (const bool own : {false, true}) {
    for (const std::string password : {"", "pass word"}) {
      SCOPED_TRACE(std::string(own ? "own format" : "ZIP") + ", password '" + password + "'");
      // Archive and extracted files of the round before must go, or a round that extracts too
      // little could still find the full tree in dest.
      RunShell(dir, "rm -rf out.arc dest");
      archivetest::Reports packed;
      ASSERT_TRUE(Pack(dir.file("out.arc"), dir.file("src"), own, password, false, "", &packed));
      // One report for each file of SourceFiles; the directories sub and sub/deeper add none.
      EXPECT_EQ(packed.Done.size(), 4u);
      EXPECT_EQ(IsArchiveEncrypted(dir.file("out.arc"), true), !password.empty());
      EXPECT_EQ(ExtractAll(dir.file("out.arc"), dir.file("dest"), password), 0);
      EXPECT_EQ(FilesOf(ReadTree(dir.file("dest"))), SourceFiles());
      struct stat st;
      ASSERT_EQ(stat(dir.file("dest/a.txt").c_str(), &st), 0);
      // The own format must give back the exact second. ZIP cannot hold the odd 1700000001, so a
      // neighbouring even second is accepted.
      EXPECT_LE(std::abs(st.st_mtime - when), own ? 0 : 2);
      if (!password.empty()) {
        // The two formats answer a wrong password with different codes, 2 for the own format and 3
        // for ZIP. The attempt goes to a directory of its own, apart from the good files in dest.
        EXPECT_EQ(ExtractAll(dir.file("out.arc"), dir.file("wrong"), "wrong"), own ? 2 : 3);
      }
    }
  }
}

// The own format's header and entry layout.
TEST(PackFolder, WritesTheOwnFormatLayout) {
  quilltest::TempDir dir;
  WriteTree(dir, "src", {{"x.txt", "hello"}});
  // Read before packing, so the date in the archive header can be equal or later but not earlier.
  const time_t before = time(nullptr);
  ASSERT_TRUE(Pack(dir.file("out.arc"), dir.file("src"), true));
  const std::string a = ReadFileBytes(dir.file("out.arc"));
  // The sum is the 17-byte header, the name's length byte, the five bytes of "x.txt", a 17-byte
  // record and the four-byte stored length, 44 in all. It has to be an ASSERT, because the reads
  // below use these offsets unchecked.
  ASSERT_GE(a.size(), 17u + 1 + 5 + 17 + 4);
  // The explicit lengths here and in the next check keep the zero bytes; a plain literal would end
  // at the first one.
  EXPECT_EQ(a.substr(0, 9), std::string("VQRA\x09\0\0\0\x01", 9));
  EXPECT_EQ(a.substr(9, 4), std::string("\x03\0\0\0", 4));
  int32_t date;
  std::memcpy(&date, a.data() + 13, 4);
  EXPECT_GE(date, before);
  EXPECT_EQ(a.substr(17, 6), "\x05x.txt");
  TDataFileInfoRecord r;
  // The record starts at 17 + 1 + 5 = 23, which is no aligned address, so it is copied out rather
  // than read through a pointer.
  std::memcpy(&r, a.data() + 23, sizeof r);
  // EXPECT_EQ takes its arguments by reference, which cannot bind to a field of a packed record,
  // so the fields go through locals.
  const int32_t size = r.Size;
  const uint32_t crc = r.CRC;
  EXPECT_EQ(size, 5);
  EXPECT_EQ(crc, CRC32OfString("hello"));
  int32_t stored;
  std::memcpy(&stored, a.data() + 40, 4);
  // The stored length sits at 23 + 17 = 40 and the data begins at 44. With a single entry the data
  // runs to the end of the file, so nothing follows it.
  EXPECT_EQ(size_t(stored), a.size() - 44);
  EXPECT_EQ(DecompressString(a.substr(44)), "hello");
}

// What we write passes the other tools' tests, with and without password.
TEST(PackFolder, ZipArchivesPassOtherToolsTests) {
  ARCHIVE_REQUIRE_TOOL("unzip", "unzip");
  quilltest::TempDir dir;
  WriteTree(dir, "src", SourceFiles());
  ASSERT_EQ(RunShell(dir, "touch -d @1700000001 src/a.txt"), 0);
  for (const std::string password : {"", "pw"}) {
    SCOPED_TRACE("password '" + password + "'");
    RunShell(dir, "rm -f out.zip");
    ASSERT_TRUE(Pack(dir.file("out.zip"), dir.file("src"), false, password, false, "", nullptr,
                     "the comment"));
    const std::string p = password.empty() ? "" : " -P " + password;
    EXPECT_EQ(RunShell(dir, "unzip -t -q" + p + " out.zip"), 0);
    EXPECT_EQ(RunShell(dir, "zipinfo -v out.zip"), 0);
    if (streamstest::HaveTool("7z")) {
      EXPECT_EQ(RunShell(dir, "7z t" + (password.empty() ? "" : " -p" + password) + " out.zip"), 0);
    }
    // testzip returns None when every entry reads back with the right CRC. The tuple added to
    // date_time fills in weekday and day of year, and its -1 lets mktime work out daylight saving
    // time, as ZIP times are local. An empty password leaves only one argument, so setpassword is
    // skipped.
    const std::string script =
        "import sys, zipfile, time\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "if len(sys.argv) > 2: z.setpassword(sys.argv[2].encode())\n"
        "assert z.testzip() is None\n"
        "assert z.comment == b'the comment'\n"
        "t = time.mktime(z.getinfo('a.txt').date_time + (0, 0, -1))\n"
        "assert abs(t - 1700000001) <= 2, t\n";
    EXPECT_EQ(streamstest::RunPython(dir, "check.py", script, "out.zip " + password), 0);
  }
}

// Exclusion masks by name, relative path and full path; the archive inside
// the packed folder is left out, but not a file that differs only in case.
TEST(PackFolder, ExcludesByMasksAndLeavesTheArchiveOut) {
  quilltest::TempDir dir;
  WriteTree(dir, "src",
            {{"keep.txt", "k"},
             {"drop.TMP", "t"},
             {"sub/x.log", "l"},
             {"sub/x.txt", "x"},
             {"abs/y.txt", "y"},
             {"Arch.zip", "other file"}});
  const std::string exclude = "*.tmp; sub/*.log; " + dir.file("src/abs/*");
  ASSERT_TRUE(Pack(dir.file("src/arch.zip"), dir.file("src"), false, "", false, exclude));
  ASSERT_EQ(ExtractAll(dir.file("src/arch.zip"), dir.file("dest")), 0);
  EXPECT_EQ(FilesOf(ReadTree(dir.file("dest"))),
            (Tree{{"keep.txt", "k"}, {"sub/x.txt", "x"}, {"Arch.zip", "other file"}}));
}

// Appending keeps entries and comment; on a missing file it makes a new
// archive.
TEST(PackFolder, AppendsToZipArchives) {
  ARCHIVE_REQUIRE_TOOL("unzip", "unzip");
  quilltest::TempDir dir;
  WriteTree(dir, "one", {{"a.txt", "first"}});
  WriteTree(dir, "two", {{"b.txt", "second"}});
  // Append is set although out.zip does not exist yet, which covers the new-archive case.
  ASSERT_TRUE(Pack(dir.file("out.zip"), dir.file("one"), false, "", true, "", nullptr, "kept"));
  // No comment is given this time, and the one already in the archive must not be cleared by that.
  ASSERT_TRUE(Pack(dir.file("out.zip"), dir.file("two"), false, "", true));
  EXPECT_EQ(CountArchiveEntries(dir.file("out.zip")), 2);
  EXPECT_EQ(RunShell(dir, "unzip -t -q out.zip"), 0);
  std::string comment;
  EXPECT_EQ(RunShell(dir, "unzip -z out.zip", &comment), 0);
  EXPECT_NE(comment.find("kept"), std::string::npos);
  EXPECT_EQ(ExtractAll(dir.file("out.zip"), dir.file("dest")), 0);
  EXPECT_EQ(FilesOf(ReadTree(dir.file("dest"))), (Tree{{"a.txt", "first"}, {"b.txt", "second"}}));
  // The own format appends at the end.
  ASSERT_TRUE(Pack(dir.file("out.arc"), dir.file("one"), true));
  ASSERT_TRUE(Pack(dir.file("out.arc"), dir.file("two"), true, "", true));
  EXPECT_EQ(CountArchiveEntries(dir.file("out.arc")), 2);
}

// Files that cannot go in are reported and logged; the rest is packed.
TEST(PackFolder, ReportsFilesThatCannotBeAdded) {
  quilltest::TempDir dir;
  WriteTree(dir, "src", {{"ok.txt", "fine"}});
  // The sparse file is exactly 2147483648 bytes, the smallest size that is refused. The dangling
  // link has a name but cannot be opened. The loop link leads to the parent of src; it shows up
  // neither as done nor as failed, so the walk does not go through it.
  ASSERT_EQ(RunShell(dir,
                     "truncate -s 2G src/huge && ln -s missing src/dangling && "
                     "ln -s .. src/loop"),
            0);
  // At 200 + 1 + 100 = 301 bytes the whole name is over the limit of 255, while each part is short
  // enough for the file system.
  const std::string long_name = std::string(200, 'l') + "/" + std::string(100, 'm');
  WriteTree(dir, "long", {{long_name, "long"}});
  quilltest::LogCapture log;
  archivetest::Reports heard;
  // Files left out do not make the call fail; the result is still true and the reports tell what
  // is missing.
  EXPECT_TRUE(Pack(dir.file("out.zip"), dir.file("src"), false, "", false, "", &heard));
  EXPECT_EQ(heard.Done, std::vector<std::string>{"ok.txt"});
  std::vector<std::string> failed = heard.Failed;
  // Directory order is not fixed, so the names are sorted before comparing.
  std::sort(failed.begin(), failed.end());
  EXPECT_EQ(failed, (std::vector<std::string>{"dangling", "huge"}));
  const std::vector<std::string> texts = log.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "Internal packer: The file: " + dir.file("src/huge") +
                          " is 2 GiB or larger and was not added"),
            texts.end());
  EXPECT_NE(
      std::find(texts.begin(), texts.end(),
                "Internal packer: Can not Open file " + dir.file("src/dangling") + " for reading"),
      texts.end());
  // Own-format names hold at most 255 bytes; ZIP names are kept whole.
  archivetest::Reports own;
  Pack(dir.file("long.arc"), dir.file("long"), true, "", false, "", &own);
  EXPECT_EQ(own.Failed, std::vector<std::string>{long_name});
  ASSERT_TRUE(Pack(dir.file("long.zip"), dir.file("long"), false));
  EXPECT_EQ(ExtractAll(dir.file("long.zip"), dir.file("dest")), 0);
  EXPECT_EQ(ReadFileBytes(dir.file("dest/" + long_name)), "long");
  // The archive as its own source is refused before anything is emptied.
  WriteFileBytes(dir.file("self.zip"), "not to be lost");
  EXPECT_FALSE(Pack(dir.file("self.zip"), dir.file("self.zip"), false));
  EXPECT_EQ(ReadFileBytes(dir.file("self.zip")), "not to be lost");
}

// Entries above 50,000,000 bytes take the streamed road.
TEST(PackFolder, StreamsLargeFiles) {
  ARCHIVE_REQUIRE_TOOL("unzip", "unzip");
  quilltest::TempDir dir;
  // One byte over the limit, the smallest size that is streamed.
  const std::string big = archivetest::TextBytes(50000001, 8);
  WriteTree(dir, "src", {{"big.txt", big}});
  for (const std::string password : {"", "pw"}) {
    SCOPED_TRACE("password '" + password + "'");
    RunShell(dir, "rm -rf out.zip dest");
    ASSERT_TRUE(Pack(dir.file("out.zip"), dir.file("src"), false, password));
    EXPECT_EQ(
        RunShell(dir, "unzip -t -q" + (password.empty() ? "" : " -P " + password) + " out.zip"), 0);
    EXPECT_EQ(ExtractAll(dir.file("out.zip"), dir.file("dest"), password), 0);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 50 MB.
    EXPECT_TRUE(ReadFileBytes(dir.file("dest/big.txt")) == big);
  }
}

// Removal copies kept entries verbatim: stored ones, data descriptors and
// extra fields survive.
TEST(RemoveFromArchive, CopiesKeptEntriesVerbatim) {
  ARCHIVE_REQUIRE_TOOL("zip", "zip");
  quilltest::TempDir dir;
  WriteTree(dir, "src",
            {{"a.txt", "text a"},
             {"b.bin", archivetest::RandomBytes(5000, 3)},
             {"c.txt", "text c"},
             {"d.dat", archivetest::TextBytes(9000, 2)}});
  struct Case {
    const char* name;
    std::string command;
  };
  // In the first command the shell sorts the names, so d.dat follows the removed c.txt and has to
  // move up. The second puts c.txt last, so an entry is removed at the end as well.
  std::vector<Case> cases = {{"zip -0 (stored, extra fields)", "cd src && zip -q -0 ../in.zip *"},
                             {"zip to standard output (data descriptors)",
                              "cd src && zip -q - a.txt b.bin d.dat c.txt >../in.zip"}};
  if (streamstest::HaveTool("jar"))
    cases.push_back({"jar (data descriptors)", "cd src && jar cfM ../in.zip *"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunShell(dir, "rm -rf in.zip out.zip dest");
    ASSERT_EQ(RunShell(dir, c.command), 0);
    // The start value of -1 is no expected result, so the 0 below shows that the call has set the
    // code.
    int32_t code = -1;
    // The upper-case mask takes out a.txt and c.txt, so matching ignores case here too.
    EXPECT_TRUE(RemoveFromArchive(dir.file("in.zip"), dir.file("out.zip"), code, "*.TXT", true));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(RunShell(dir, "unzip -t -q out.zip"), 0);
    EXPECT_EQ(ExtractAll(dir.file("out.zip"), dir.file("dest")), 0);
    Tree expected = {{"b.bin", archivetest::RandomBytes(5000, 3)},
                     {"d.dat", archivetest::TextBytes(9000, 2)}};
    EXPECT_EQ(FilesOf(ReadTree(dir.file("dest"))), expected);
    // Empty masks copy everything; the source may be the destination.
    EXPECT_TRUE(RemoveFromArchive(dir.file("in.zip"), dir.file("in.zip"), code, "", true));
    // All four entries are still there after the archive was written over itself.
    EXPECT_EQ(CountArchiveEntries(dir.file("in.zip")), 4);
    EXPECT_EQ(RunShell(dir, "unzip -t -q in.zip"), 0);
  }
  // An own-format source and an empty name give code 3 and leave the
  // destination alone.
  Pack(dir.file("own.arc"), dir.file("src"), true);
  WriteFileBytes(dir.file("dest.zip"), "old");
  int32_t code = -1;
  EXPECT_FALSE(RemoveFromArchive(dir.file("own.arc"), dir.file("dest.zip"), code, "", true));
  EXPECT_EQ(code, 3);
  EXPECT_EQ(ReadFileBytes(dir.file("dest.zip")), "old");
  EXPECT_FALSE(RemoveFromArchive("", dir.file("dest.zip"), code, "", true));
  EXPECT_EQ(code, 3);
}

// Lists, counts and comment values.
TEST(ArchiveQueries, ListCountAndComment) {
  quilltest::TempDir dir;
  WriteFileBytes(
      dir.file("a.zip"),
      archivetest::BuildZip(
          {archivetest::Deflated("dir/file.txt", "content"), {"dir/", ""}, {"stored", "s"}},
          "a=1; b = 2"));
  core::TAnsiStringList lines;
  EXPECT_TRUE(ListArchive(dir.file("a.zip"), &lines, true));
  // The directory entry "dir/" gets no line in the list, yet the count below includes it and gives
  // 3.
  ASSERT_EQ(lines.GetCount(), 2);
  EXPECT_TRUE(lines.Get(0).starts_with("dir/file.txt;"));
  EXPECT_TRUE(lines.Get(0).ends_with(";0;0"));
  EXPECT_TRUE(lines.Get(1).ends_with(";1;1;0"));
  EXPECT_EQ(CountArchiveEntries(dir.file("a.zip")), 3);
  // The name is found whatever its case, and the spaces around "=" belong to neither name nor
  // value. An unknown name gives an empty string.
  EXPECT_EQ(GetArchiveCommentValue(dir.file("a.zip"), "B"), "2");
  EXPECT_EQ(GetArchiveCommentValue(dir.file("a.zip"), "c"), "");
  EXPECT_FALSE(ListArchive(dir.file("missing.zip"), &lines, true));
  // A missing archive counts as zero entries, so the count alone does not tell it from an empty
  // one.
  EXPECT_EQ(CountArchiveEntries(dir.file("missing.zip")), 0);
  // The same files count the same in both formats.
  WriteTree(dir, "src", SourceFiles());
  ASSERT_TRUE(Pack(dir.file("o.arc"), dir.file("src"), true));
  ASSERT_TRUE(Pack(dir.file("o.zip"), dir.file("src"), false));
  EXPECT_EQ(CountArchiveEntries(dir.file("o.arc")), 4);
  // Directory entries would be counted, as above, so 4 also shows that packing writes none for sub
  // and sub/deeper.
  EXPECT_EQ(CountArchiveEntries(dir.file("o.zip")), 4);
}
