/*
 * Runs directory walkers over small temporary trees and checks which steps they report and in what
 * order. RecordingBrowser turns the steps into texts in Events, so a walk can be compared as a
 * list; its Root has to be set before Browse, because the steps cut that prefix off their paths.
 * Since a directory lists its entries in no set order, the checks sort the events or compare
 * positions. Further tests cover the helpers for listing, measuring and deleting, and the walkers
 * that pause.
 */
#include "system/DirectoryWalkers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "system/SafeCalls.h"
#include "tests/support/TempDir.h"

using namespace sys;

namespace {

// A walker that records every step as text; OnFile answers false for the
// files in directories named in StopIn.
class RecordingBrowser : public TDirectoryBrowser {
 public:
  std::vector<std::string> Events;
  // The walked directory with its trailing slash. Rel drops this many characters without comparing
  // them, so a Root longer than the path would make substr throw.
  std::string Root;
  std::vector<std::string> StopIn;
  // The answer of BeforeBrowse. False ends the walk before anything is listed, and AfterBrowse is
  // then not called.
  bool Before = true;

 protected:
  std::string Rel(const std::string& path) const { return path.substr(Root.size()); }
  bool BeforeBrowse(const std::string& Dir, bool Recursive) override {
    // The word root keeps the temporary path out of the expected texts. A Dir that differs from
    // Root, for example by a missing slash, is written in full and so fails the comparison.
    Events.push_back(std::string("before ") + (Dir == Root ? "root" : Dir) +
                     (Recursive ? " recursive" : ""));
    return Before;
  }
  bool OnFile(const std::string& Path, const TSearchRecord&) override {
    // Recorded ahead of the stop test, so a file that is answered with false still shows up in
    // Events.
    Events.push_back("file " + Rel(Path));
    for (const std::string& dir : StopIn)
      if (Rel(Path).rfind(dir, 0) == 0) return false;
    return true;
  }
  bool OnDirectory(const std::string& Path, const TSearchRecord&) override {
    Events.push_back("dir " + Rel(Path));
    return true;
  }
  bool EnterDirectory(const std::string& Path, const TSearchRecord&) override {
    Events.push_back("enter " + Rel(Path));
    return true;
  }
  void LeaveDirectory(const std::string& Path, const TSearchRecord&) override {
    Events.push_back("leave " + Rel(Path));
  }
  void AfterBrowse() override { Events.push_back("after"); }
  void OnAbort() override { Events.push_back("abort"); }
};

void WriteSized(const std::string& path, size_t size) {
  // Just the length matters to the size checks, so the content is filler.
  quilltest::WriteFileBytes(path, std::string(size, 'x'));
}

size_t CountPrefix(const std::vector<std::string>& events, const std::string& prefix) {
  return size_t(std::count_if(events.begin(), events.end(), [&](const std::string& e) {
    return e.rfind(prefix, 0) == 0;
  }));
}

TEST(DirectoryBrowserTest, EmptyDirAndEmptyDirectory) {
  quilltest::TempDir dir;
  RecordingBrowser walker;
  // An empty name is no walk at all: not even BeforeBrowse is called.
  walker.Browse("", true);
  EXPECT_TRUE(walker.Events.empty());

  walker.Root = dir.path() + "/";
  walker.Browse(dir.path(), true);  // the trailing "/" is added
  // A directory without entries still gets its opening and closing step.
  EXPECT_EQ(walker.Events, (std::vector<std::string>{"before root recursive", "after"}));

  walker.Events.clear();
  walker.Before = false;
  walker.Browse(dir.path(), false);
  EXPECT_EQ(walker.Events, (std::vector<std::string>{"before root"}));
}

TEST(DirectoryBrowserTest, StepsOfARecursiveWalk) {
  quilltest::TempDir dir;
  const std::string root = dir.path() + "/";
  // mkdir makes one level at a time, so parents come before their children.
  mkdir((root + "sub").c_str(), 0755);
  mkdir((root + "sub/deeper").c_str(), 0755);
  WriteSized(root + "a", 1);
  WriteSized(root + "sub/b", 1);
  WriteSized(root + "sub/deeper/c", 1);

  RecordingBrowser walker;
  walker.Root = root;
  walker.Browse(root, true);
  std::vector<std::string> events = walker.Events;
  // Eleven steps: one before, one after, three files, and three steps (dir, enter, leave) for each
  // of the two directories.
  ASSERT_EQ(events.size(), 11u);
  EXPECT_EQ(events.front(), "before root recursive");
  EXPECT_EQ(events.back(), "after");
  // Whatever order the directory lists in, each directory is reported,
  // entered and left around its own content.
  auto at = [&](const std::string& e) {
    return std::find(events.begin(), events.end(), e) - events.begin();
  };
  EXPECT_LT(at("dir sub/"), at("enter sub/"));
  EXPECT_LT(at("enter sub/"), at("file sub/b"));
  EXPECT_LT(at("enter sub/"), at("dir sub/deeper/"));
  EXPECT_LT(at("enter sub/deeper/"), at("file sub/deeper/c"));
  EXPECT_LT(at("file sub/deeper/c"), at("leave sub/deeper/"));
  EXPECT_LT(at("leave sub/deeper/"), at("leave sub/"));
  // A text that is not found gets the position events.size(), so this checks that the file was
  // reported, wherever it came.
  EXPECT_LT(at("file a"), ptrdiff_t(events.size()));

  // Without Recursive only the first level.
  walker.Events.clear();
  walker.Browse(root, false);
  std::sort(walker.Events.begin(), walker.Events.end());
  // The directory sub is still reported, but without Recursive it is neither entered nor left.
  EXPECT_EQ(walker.Events,
            (std::vector<std::string>{"after", "before root", "dir sub/", "file a"}));
}

TEST(DirectoryBrowserTest, StopEndsOnlyTheDirectoryBeingListed) {
  quilltest::TempDir dir;
  const std::string root = dir.path() + "/";
  mkdir((root + "sub").c_str(), 0755);
  // Three files, so that stopping at the first leaves others unoffered whatever the listing order.
  for (const char* name : {"f1", "f2", "f3"}) WriteSized(root + "sub/" + name, 1);
  for (const char* name : {"a", "b", "c"}) WriteSized(root + name, 1);

  RecordingBrowser walker;
  walker.Root = root;
  walker.StopIn = {"sub/"};
  walker.Browse(root, true);
  const std::vector<std::string>& events = walker.Events;
  // One file of sub/ was offered, then the abort, then sub/ was left.
  EXPECT_EQ(CountPrefix(events, "file sub/"), 1u);
  EXPECT_EQ(CountPrefix(events, "abort"), 1u);
  const auto abort_at = std::find(events.begin(), events.end(), "abort");
  ASSERT_NE(abort_at, events.end());
  // The step right before the abort has to be the first file of sub/, so nothing else is offered
  // between the false answer and the abort.
  EXPECT_EQ(*(abort_at - 1), *std::find_if(events.begin(), events.end(), [](const std::string& e) {
    return e.rfind("file sub/", 0) == 0;
  }));
  EXPECT_EQ(*(abort_at + 1), "leave sub/");
  // The parent's files were all offered.
  EXPECT_EQ(CountPrefix(events, "file a") + CountPrefix(events, "file b") +
                CountPrefix(events, "file c"),
            3u);
  EXPECT_EQ(events.back(), "after");
}

TEST(DirectoryBrowserTest, MaskAppliesAtEveryLevel) {
  quilltest::TempDir dir;
  const std::string root = dir.path() + "/";
  mkdir((root + "keep.txt").c_str(), 0755);  // a directory that matches
  mkdir((root + "skip").c_str(), 0755);
  WriteSized(root + "one.txt", 1);
  WriteSized(root + "two.dat", 1);
  WriteSized(root + "keep.txt/inner.txt", 1);
  WriteSized(root + "keep.txt/inner.dat", 1);
  // The mask filters directories as well: skip does not match and is not entered, so this file
  // stays unseen although its own name matches.
  WriteSized(root + "skip/hidden.txt", 1);

  RecordingBrowser walker;
  walker.Root = root;
  walker.SetMask("*.txt");
  walker.Browse(root, true);
  std::vector<std::string> files;
  for (const std::string& e : walker.Events)
    if (e.rfind("file ", 0) == 0 || e.rfind("dir ", 0) == 0) files.push_back(e);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"dir keep.txt/", "file keep.txt/inner.txt",
                                             "file one.txt"}));
}

TEST(DirectoryBrowserTest, LinksAreNeverEntered) {
  quilltest::TempDir dir;
  const std::string root = dir.path() + "/";
  mkdir((root + "sub").c_str(), 0755);
  WriteSized(root + "sub/data", 10);
  // Following either this link or self would lead back to the root and walk the same tree again.
  ASSERT_EQ(symlink("..", (root + "sub/up").c_str()), 0);       // a loop
  ASSERT_EQ(symlink(root.c_str(), (root + "self").c_str()), 0);  // another
  ASSERT_EQ(symlink("sub", (root + "tosub").c_str()), 0);

  // Links to directories do not count as subdirectories, so just the real one is listed.
  EXPECT_EQ(TDirectoryBrowser::GetSubDirectories(root, true),
            (core::TAnsiStringArray{root + "sub/"}));
  RecordingBrowser walker;
  walker.Root = root;
  walker.Browse(root, true);
  std::vector<std::string> files;
  for (const std::string& e : walker.Events)
    if (e.rfind("file ", 0) == 0) files.push_back(e);
  std::sort(files.begin(), files.end());
  // Links are offered through OnFile, including those that lead to directories.
  EXPECT_EQ(files, (std::vector<std::string>{"file self", "file sub/data", "file sub/up",
                                             "file tosub"}));
}

TEST(DirectoryBrowserTest, SubDirectoriesAndSizes) {
  quilltest::TempDir dir;
  const std::string root = dir.path() + "/";
  for (const char* d : {"a", "a/b", "a/b/c", "d"}) mkdir((root + d).c_str(), 0755);
  WriteSized(root + "top", 10);
  WriteSized(root + "a/b/mid", 20);
  WriteSized(root + "a/b/c/low", 30);

  const core::TAnsiStringArray all = TDirectoryBrowser::GetSubDirectories(root, true);
  ASSERT_EQ(all.size(), 4u);
  auto at = [&](const std::string& d) {
    return std::find(all.begin(), all.end(), root + d) - all.begin();
  };
  // A parent comes before its children, so a caller can handle the list from the top down, or
  // backwards from the bottom up.
  EXPECT_LT(at("a/"), at("a/b/"));
  EXPECT_LT(at("a/b/"), at("a/b/c/"));
  // For d/ no place is set; a position below 4 just proves that it is in the list.
  EXPECT_LT(at("d/"), 4);
  core::TAnsiStringArray first = TDirectoryBrowser::GetSubDirectories(root, false);
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (core::TAnsiStringArray{root + "a/", root + "d/"}));

  // 10 + 20 + 30 bytes. Directories add nothing of their own, and the path below works without its
  // trailing slash: 20 + 30 = 50.
  EXPECT_EQ(TDirectoryBrowser::GetDirectorySize(root), 60);
  EXPECT_EQ(TDirectoryBrowser::GetDirectorySize(root + "a"), 50);
  EXPECT_EQ(TDirectoryBrowser::GetDirectorySize(""), 0);
}

TEST(DirectoryBrowserTest, DeleteDirectoriesKeepsTheTopFiles) {
  quilltest::TempDir dir;
  const std::string root = dir.path() + "/";
  for (const char* d : {"x", "x/y", "z"}) mkdir((root + d).c_str(), 0755);
  WriteSized(root + "keep", 1);
  // A file two levels down makes sure that contents go before their directory, since a directory
  // that is not empty cannot be removed with rmdir.
  WriteSized(root + "x/y/gone", 1);
  WriteSized(root + "z/gone", 1);
  TDeleteDirectories deleter;
  deleter.Browse(root, true);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(root))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, (std::vector<std::string>{"keep"}));
}

TEST(DirectoryBrowserTest, SlowWalkTicksItsPacingRecord) {
  quilltest::TempDir dir;
  const std::string root = dir.path() + "/";
  mkdir((root + "d").c_str(), 0755);
  WriteSized(root + "f1", 1);
  WriteSized(root + "f2", 1);
  WriteSized(root + "d/f3", 1);

  // The walk meets four entries: f1, f2, d and d/f3. The third tick brings the pause and starts
  // the count again, so the fourth leaves Counter at 1.
  TSleepInfo pacing;
  pacing.SetSleepEvery(3);
  pacing.SetSleepMs(20);
  TSlowDirectoryBrowser walker(&pacing);
  const uint64_t start = GetTickCount64();
  walker.Browse(root, true);  // four entries: one pause, one tick left over
  // Just a lower bound is checked, as a sleep may last longer than asked for.
  EXPECT_GE(GetTickCount64() - start, 20u);
  EXPECT_EQ(pacing.Counter, 1);

  // A null record means a walk without pauses. The shared nil record does too, and its counter has
  // to stay 0 because other users see the same object.
  TSlowDirectoryBrowser unpaced(nullptr);
  unpaced.Browse(root, true);
  TSlowDirectoryBrowser nil(&NilSleepInfo());
  nil.Browse(root, true);
  EXPECT_EQ(NilSleepInfo().Counter, 0);
}

TEST(DirectoryBrowserTest, ExceptionOfAStepPassesOut) {
  quilltest::TempDir dir;
  WriteSized(dir.file("f"), 1);
  struct Throwing : TDirectoryBrowser {
    bool OnFile(const std::string&, const TSearchRecord&) override {
      throw core::Exception("step failed");
    }
  } walker;
  // Browse must not swallow what a step throws; the caller gets the exception and the rest of the
  // walk does not take place.
  EXPECT_THROW(walker.Browse(dir.path(), true), core::Exception);
}

}  // namespace
