// quillsetup called directly: the library is loaded with dlopen and its seven
// exports are checked byte by byte against the host's records.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/wfxhost/WfxInterface.h"

namespace {

// The library and its entry points, loaded once for the whole test program.
struct SetupLibrary {
  // Stays null when loading failed. Nothing here closes the library, so the function pointers
  // below stay valid until the program ends.
  void* Handle = nullptr;
  // The pointer types come from the host's own interface header, so the tests call with the
  // signatures the host uses. A pointer stays null when its export is not found.
  wfx::TFsInit FsInit = nullptr;
  wfx::TFsFindFirst FsFindFirst = nullptr;
  wfx::TFsFindNext FsFindNext = nullptr;
  wfx::TFsFindClose FsFindClose = nullptr;
  wfx::TFsGetDefRootName FsGetDefRootName = nullptr;
  wfx::TFsRenMovFile FsRenMovFile = nullptr;
  wfx::TFsExecuteFile FsExecuteFile = nullptr;

  // The first call loads the library. C++ runs the initialisation of a local static once even when
  // several threads arrive together, and later calls return the same object.
  static SetupLibrary& Get() {
    static SetupLibrary library = Load();
    return library;
  }

 private:
  static SetupLibrary Load() {
    SetupLibrary library;
    // RTLD_NOW resolves undefined functions at load time, so a missing one makes dlopen fail here
    // instead of breaking a later call. RTLD_LOCAL keeps the exports from satisfying symbols of
    // libraries loaded afterwards.
    library.Handle = dlopen(QUILLSETUP_PATH, RTLD_NOW | RTLD_LOCAL);
    // Returns with every pointer null; the tests check Handle before they call anything.
    if (library.Handle == nullptr) return library;
    const auto find = [&](const char* name) { return dlsym(library.Handle, name); };
    library.FsInit = reinterpret_cast<wfx::TFsInit>(find("FsInit"));
    library.FsFindFirst = reinterpret_cast<wfx::TFsFindFirst>(find("FsFindFirst"));
    library.FsFindNext = reinterpret_cast<wfx::TFsFindNext>(find("FsFindNext"));
    library.FsFindClose = reinterpret_cast<wfx::TFsFindClose>(find("FsFindClose"));
    library.FsGetDefRootName = reinterpret_cast<wfx::TFsGetDefRootName>(find("FsGetDefRootName"));
    library.FsRenMovFile = reinterpret_cast<wfx::TFsRenMovFile>(find("FsRenMovFile"));
    library.FsExecuteFile = reinterpret_cast<wfx::TFsExecuteFile>(find("FsExecuteFile"));
    return library;
  }
};

// What the callbacks saw.
struct RequestCall {
  int32_t PluginNr;
  int32_t RequestType;
  // Copies of the strings, so that a record stays valid after the buffers handed to the callback
  // are gone.
  std::string Title, Text;
  bool ReturnedTextNull;
  int32_t MaxLen;
};

// Guards the three variables below. It is not recursive: code that holds it must not call the
// plug-in with the recording callbacks installed, nor Requests().
std::mutex gCallsLock;
std::vector<RequestCall> gRequests;
int gOtherCallbacks = 0;
// What RecordRequest returns: 1 for confirmed, 0 for declined.
wfx::BOOL gAnswer = 1;

wfx::BOOL RecordRequest(int32_t PluginNr, int32_t RequestType, char* CustomTitle, char* CustomText,
                        char* ReturnedText, int32_t maxlen) {
  std::lock_guard<std::mutex> guard(gCallsLock);
  // A null pointer is stored as "(null)", because building a std::string from null is undefined
  // behaviour.
  gRequests.push_back({PluginNr, RequestType, CustomTitle ? CustomTitle : "(null)",
                       CustomText ? CustomText : "(null)", ReturnedText == nullptr, maxlen});
  return gAnswer;
}

// Progress and log calls are only counted, as the plug-in is expected to make none.
int32_t RecordProgress(int32_t, char*, char*, int32_t) {
  std::lock_guard<std::mutex> guard(gCallsLock);
  ++gOtherCallbacks;
  return 0;
}

void RecordLog(int32_t, int32_t, char*) {
  std::lock_guard<std::mutex> guard(gCallsLock);
  ++gOtherCallbacks;
}

// The recording variables are globals and outlive a test, so SetUp puts them back before each one.
// The values the plug-in keeps from FsInit are not reset here; a test that looks at requests must
// call FsInit itself.
class SetupPlugin : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no body calls through a null
    // Handle's pointers.
    ASSERT_NE(lib().Handle, nullptr) << dlerror();
    ASSERT_NE(lib().FsInit, nullptr);
    std::lock_guard<std::mutex> guard(gCallsLock);
    gRequests.clear();
    gOtherCallbacks = 0;
    gAnswer = 1;
  }
  static SetupLibrary& lib() { return SetupLibrary::Get(); }
  // Returns a copy made under the lock, which the caller can then examine without holding it.
  static std::vector<RequestCall> Requests() {
    std::lock_guard<std::mutex> guard(gCallsLock);
    return gRequests;
  }
};

// The host's record with room behind it, to see that nothing is written there.
constexpr size_t RecordRoom = wfx::FindDataASize + 64;

TEST_F(SetupPlugin, EveryPathListsTheOneEntry) {
  char sub[] = "/sub";
  char root[] = "/";
  char missing[] = "/no/such/folder";
  char entry[] = "/Hello, world.txt";
  char empty[] = "";
  // The empty and the null path are included because the path must have no influence on the
  // result.
  char* const paths[] = {root, sub, missing, entry, empty, nullptr};
  const char name[] = "Hello, world.txt";
  for (char* path : paths) {
    SCOPED_TRACE(path ? path : "(null path)");
    // A record that held data before: every byte set.
    std::vector<uint8_t> record(RecordRoom, 0xCC);
    auto* data = reinterpret_cast<wfx::WIN32_FIND_DATAA*>(record.data());
    const wfx::HANDLE handle = lib().FsFindFirst(path, data);
    EXPECT_EQ(handle, 1985);
    // Covers all that precedes the name. With the record prefilled with 0xCC, a zero proves that
    // the plug-in wrote the byte. ASSERT stops at the first wrong one instead of reporting dozens.
    for (size_t i = 0; i < offsetof(wfx::WIN32_FIND_DATAA, cFileName); ++i)
      ASSERT_EQ(record[i], 0) << "attributes, times, size and reserved words are zero; byte " << i;
    // The name starts at byte 44: 4 for the attributes, 24 for three times, 8 for the size and 8
    // for the reserved words. sizeof(name) is 17, so the terminator is compared too.
    EXPECT_EQ(memcmp(record.data() + 44, name, sizeof(name)), 0);
    // Starts at 44 + 17 = 61, the first byte after the terminator, and runs to the end of the
    // host's record.
    for (size_t i = 44 + sizeof(name); i < wfx::FindDataASize; ++i)
      ASSERT_EQ(record[i], 0) << "the rest of the name and the short name are zero; byte " << i;
    for (size_t i = wfx::FindDataASize; i < record.size(); ++i)
      ASSERT_EQ(record[i], 0xCC) << "nothing is written past the host's record; byte " << i;

    // The snapshot includes the room behind the record, so a stray write by FsFindNext would show
    // there as well.
    const std::vector<uint8_t> before = record;
    EXPECT_EQ(lib().FsFindNext(handle, data), 0) << "there is no second entry";
    EXPECT_EQ(record, before) << "FsFindNext leaves the record alone";
    EXPECT_EQ(lib().FsFindClose(handle), 0);
  }
}

TEST_F(SetupPlugin, ListingsNeedNoFreeing) {
  // Any number of listings may be open at once and closed in any order.
  std::vector<std::vector<uint8_t>> records(3, std::vector<uint8_t>(RecordRoom, 0));
  // All three handles are the same number, so a handle cannot tell one listing from another, and
  // closing one must not affect the rest.
  std::vector<wfx::HANDLE> handles;
  char path[] = "/";
  for (auto& record : records)
    handles.push_back(
        lib().FsFindFirst(path, reinterpret_cast<wfx::WIN32_FIND_DATAA*>(record.data())));
  for (wfx::HANDLE handle : handles) EXPECT_EQ(handle, 1985);
  // Closed in the order 1, 0, 2, which is neither the opening order nor its reverse.
  EXPECT_EQ(lib().FsFindClose(handles[1]), 0);
  EXPECT_EQ(lib().FsFindClose(handles[0]), 0);
  EXPECT_EQ(lib().FsFindClose(handles[2]), 0);
  EXPECT_EQ(lib().FsFindClose(12345), 0) << "the handle is not looked at";
}

TEST_F(SetupPlugin, RootNameIsCutToTheGivenLength) {
  struct Case {
    int32_t MaxLen;
    const char* Expected;  // null: nothing may be written
  };
  // The length includes the terminating zero: 8 holds all of "Quillfs", 7 cuts it to "Quillf".
  // INT_MIN is there because subtracting one from it before testing the sign would overflow.
  const Case cases[] = {
      {100, "Quillfs"}, {8, "Quillfs"}, {7, "Quillf"}, {4, "Qui"},         {2, "Q"},
      {1, ""},          {0, nullptr},   {-1, nullptr}, {INT_MIN, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("maxlen " + std::to_string(c.MaxLen));
    // Larger than the largest length tried, and filled with a letter the name does not contain, so
    // every write can be seen.
    std::vector<char> buffer(128, 'x');
    lib().FsGetDefRootName(buffer.data(), c.MaxLen);
    size_t written = 0;
    if (c.Expected != nullptr) {
      // Counts the terminator. When nothing may be written it stays 0, and the loop below then
      // checks the whole buffer. At length 100 only 8 bytes may change, so padding with zeros
      // would fail too.
      written = strlen(c.Expected) + 1;
      EXPECT_STREQ(buffer.data(), c.Expected);
    }
    for (size_t i = written; i < buffer.size(); ++i)
      ASSERT_EQ(buffer[i], 'x') << "byte " << i << " was written";
  }
  lib().FsGetDefRootName(nullptr, 8);  // no buffer: nothing to write into
}

TEST_F(SetupPlugin, RenameMoveCopyAndExecuteShowTheNamesAndSucceed) {
  // The number 42 must come back in each request, which shows that FsInit stored it together with
  // the callback.
  ASSERT_EQ(lib().FsInit(42, RecordProgress, RecordLog, RecordRequest), 0);
  wfx::tRemoteInfo info = {12, 0, {1, 2}, 0x10};
  struct Case {
    const char* What;
    bool Execute;
    // Read only when Execute is false; the execute cases just fill them.
    wfx::BOOL Move, OverWrite;
    wfx::tRemoteInfo* Info;
    const char* First;   // old name or remote name
    const char* Second;  // new name or verb
  };
  const Case cases[] = {
      {"rename", false, 1, 0, &info, "/Hello, world.txt", "/Renamed.txt"},
      {"move with overwrite", false, 1, 1, &info, "/a/Hello, world.txt", "/b/x.txt"},
      {"copy within the plug-in", false, 0, 0, nullptr, "/Hello, world.txt", "/copy.txt"},
      {"execute open", true, 0, 0, nullptr, "/Hello, world.txt", "open"},
      {"execute properties", true, 0, 0, nullptr, "/folder", "properties"},
  };
  for (wfx::BOOL answer : {1, 0}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.What) + (answer ? ", confirmed" : ", answered false"));
      {
        // This block ends before the plug-in is called. RecordRequest locks the same mutex on the
        // same thread, so holding it any longer would deadlock.
        std::lock_guard<std::mutex> guard(gCallsLock);
        gRequests.clear();
        gAnswer = answer;
      }
      // The interface takes writable strings, so each call gets fresh copies, terminator included.
      std::vector<char> first(c.First, c.First + strlen(c.First) + 1);
      std::vector<char> second(c.Second, c.Second + strlen(c.Second) + 1);
      // Gives the first name a full MAX_PATH buffer, since a plug-in may write another remote name
      // back through FsExecuteFile.
      first.resize(wfx::MAX_PATH, 0);
      const int32_t result =
          c.Execute ? lib().FsExecuteFile(0, first.data(), second.data())
                    : lib().FsRenMovFile(first.data(), second.data(), c.Move, c.OverWrite, c.Info);
      EXPECT_EQ(result, 0) << "success whatever the callback answered";
      EXPECT_STREQ(first.data(), c.First) << "the names are left unchanged";
      const std::vector<RequestCall> calls = Requests();
      // Fatal, because the checks below read calls[0].
      ASSERT_EQ(calls.size(), 1u) << "one message box";
      EXPECT_EQ(calls[0].PluginNr, 42);
      EXPECT_EQ(calls[0].RequestType, wfx::rtMsgOK);
      EXPECT_EQ(calls[0].Title, c.First);
      EXPECT_EQ(calls[0].Text, c.Second);
      EXPECT_TRUE(calls[0].ReturnedTextNull);
      EXPECT_EQ(calls[0].MaxLen, 0);
    }
  }
  std::lock_guard<std::mutex> guard(gCallsLock);
  EXPECT_EQ(gOtherCallbacks, 0) << "progress and log callbacks are never called";
}

// The first FsInit leaves out the progress and log callbacks and the second supplies them; only
// the number 2 of the second may appear in the request.
TEST_F(SetupPlugin, LaterInitReplacesTheStoredValues) {
  char old_name[] = "/old", new_name[] = "/new";
  ASSERT_EQ(lib().FsInit(1, nullptr, nullptr, RecordRequest), 0);
  ASSERT_EQ(lib().FsInit(2, RecordProgress, RecordLog, RecordRequest), 0);
  EXPECT_EQ(lib().FsRenMovFile(old_name, new_name, 1, 0, nullptr), 0);
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].PluginNr, 2);

  // Without a request callback there is nothing to show: still success.
  ASSERT_EQ(lib().FsInit(3, nullptr, nullptr, nullptr), 0);
  char verb[] = "open";
  EXPECT_EQ(lib().FsRenMovFile(old_name, new_name, 1, 0, nullptr), 0);
  EXPECT_EQ(lib().FsExecuteFile(0, old_name, verb), 0);
  // Still the one request from the rename above: neither call after the third FsInit added
  // another.
  EXPECT_EQ(Requests().size(), 1u) << "the replaced callback is not called";
}

// Atomics replace the locked list here, so that the callback does not make the threads wait for
// each other and calls into the plug-in can really overlap.
std::atomic<int> gThreadedRequests{0};
std::atomic<int> gThreadedWrong{0};

wfx::BOOL CountRequest(int32_t PluginNr, int32_t RequestType, char* CustomTitle, char* CustomText,
                       char* ReturnedText, int32_t maxlen) {
  ++gThreadedRequests;
  // Both calls that lead here pass a path beginning with "/thread" as the title, hence the test
  // for the slash.
  if (PluginNr != 9 || RequestType != wfx::rtMsgOK || ReturnedText != nullptr || maxlen != 0 ||
      CustomTitle == nullptr || CustomText == nullptr || CustomTitle[0] != '/')
    ++gThreadedWrong;
  return 0;
}

TEST(SetupPluginThreaded, ListingsAndMessagesFromManyThreads) {
  SetupLibrary& lib = SetupLibrary::Get();
  ASSERT_NE(lib.Handle, nullptr);
  // Done once, before any thread starts; the threads only use the stored values.
  ASSERT_EQ(lib.FsInit(9, nullptr, nullptr, CountRequest), 0);
  gThreadedRequests = 0;
  gThreadedWrong = 0;
  constexpr int Threads = 8, Rounds = 200;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    // t is copied because the loop goes on changing it. lib and bad are captured by reference,
    // which is valid as the threads are joined before this function returns.
    threads.emplace_back([&lib, &bad, t]() {
      std::vector<uint8_t> record(RecordRoom);
      std::string path = "/thread" + std::to_string(t);
      char verb[] = "open";
      char root[16];
      for (int i = 0; i < Rounds; ++i) {
        // Refilled every round, so the results of the round before cannot pass for new ones.
        std::fill(record.begin(), record.end(), 0x5A);
        auto* data = reinterpret_cast<wfx::WIN32_FIND_DATAA*>(record.data());
        const wfx::HANDLE handle = lib.FsFindFirst(path.data(), data);
        // record[FindDataASize] is the first byte behind the host's record. The chain stops at its
        // first failure, so a bad listing counts once.
        if (handle != 1985 || strcmp(data->cFileName, "Hello, world.txt") != 0 ||
            data->dwFileAttributes != 0 || record[wfx::FindDataASize] != 0x5A ||
            lib.FsFindNext(handle, data) != 0 || lib.FsFindClose(handle) != 0)
          ++bad;
        lib.FsGetDefRootName(root, sizeof(root));
        if (strcmp(root, "Quillfs") != 0) ++bad;
        if (lib.FsRenMovFile(path.data(), path.data(), 1, 0, nullptr) != 0) ++bad;
        if (lib.FsExecuteFile(0, path.data(), verb) != 0) ++bad;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(bad.load(), 0);
  // One rename and one execute per round: 8 * 200 * 2 = 3200 requests. The atomic sum also shows
  // that none was dropped.
  EXPECT_EQ(gThreadedRequests.load(), Threads * Rounds * 2);
  EXPECT_EQ(gThreadedWrong.load(), 0);
}

}  // namespace
