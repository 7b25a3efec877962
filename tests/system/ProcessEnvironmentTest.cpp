// The command line, shell commands, libraries, memory and host answers of
// the system unit, the memory-manager choice and the debug header.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/DnsQuery.h"
#include "system/MemoryLeakDetector.h"
#include "system/PCMemStubUnit.h"
#include "system/ProcessEnvironment.h"
#include "tests/support/Exceptions.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/ResolverIsolation.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

using namespace sys;

namespace {

// Follows the kernel's link to the running executable, so the result does not depend on how the
// program was called or on the current folder.
std::string ExePath() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

using quilltest::ScopedEnv;

// ---------------------------------------------------------------------------
// Command line

TEST(CommandLine, ParseCommandLineToken) {
  // Blanks before a token are skipped, but the blank that ends it stays in the rest: "  abc def"
  // gives "abc" and " def". Quotes are dropped and merely switch whether a blank ends the token,
  // so a"b c"d is the single token "ab cd". A quote that is not closed runs to the end of the
  // text.
  const struct {
    const char* text;
    const char* token;
    const char* rest;
  } cases[] = {
      {"\"a b\"", "a b", ""},
      {"  abc def", "abc", " def"},
      {"a\"b c\"d e", "ab cd", " e"},
      {"\"\" x", "", " x"},
      {"\t\r\n", "", ""},
      {"", "", ""},
      {"\"open to the end", "open to the end", ""},
      {"caf\xc3\xa9 x", "caf\xc3\xa9", " x"},
  };
  for (const auto& c : cases) {
    // The old content shows that the token is overwritten even when the text holds none.
    std::string token = "stale";
    const char* rest = ParseCommandLineToken(c.text, token);
    EXPECT_EQ(token, c.token) << c.text;
    EXPECT_STREQ(rest, c.rest) << c.text;
  }
}

TEST(CommandLine, ParamCountAndParamStrOfAText) {
  const char* text = "prog a \"b c\" d";
  // The first token is the program and is not counted, which leaves a, "b c" and d.
  EXPECT_EQ(ParamCountEx(text), 3);
  EXPECT_EQ(ParamStrEx(1, false, text), "a");
  EXPECT_EQ(ParamStrEx(2, false, text), "b c");
  EXPECT_EQ(ParamStrEx(3, false, text), "d");
  EXPECT_EQ(ParamStrEx(4, false, text), "");
  EXPECT_EQ(ParamStrEx(-1, false, text), "");
  // Index 0 is always the process's own program, not the text's first token.
  EXPECT_EQ(ParamStrEx(0, false, text), ExePath());
  // An empty quoted token ends the parameters.
  EXPECT_EQ(ParamCountEx("prog a \"\" b"), 1);
  // "b" stands third, but the scan already stopped at the empty token in second place, so index 3
  // is out of range just as in the count.
  EXPECT_EQ(ParamStrEx(3, false, "prog a \"\" b"), "");
  EXPECT_EQ(ParamCountEx("prog"), 0);
  EXPECT_EQ(ParamCountEx(""), 0);
}

TEST(CommandLine, TheProcessOwnCommandLine) {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  // The kernel ends each argument with a zero byte, so splitting there keeps blanks, quotes and
  // empty arguments intact.
  for (std::string arg; std::getline(file, arg, '\0');) args.push_back(arg);
  ASSERT_FALSE(args.empty());
  // args[0] is the program itself, hence one less.
  EXPECT_EQ(ParamCountEx(), int32_t(args.size() - 1));
  for (size_t i = 1; i < args.size(); ++i) EXPECT_EQ(ParamStrEx(int32_t(i)), args[i]);
  EXPECT_EQ(ParamStrEx(int32_t(args.size())), "");
  EXPECT_EQ(ParamStrEx(0), ExePath());
}

TEST(CommandLine, FindCmdLineSwitch) {
  // One or two leading characters out of '-' and '/' mark a switch, so "-/name" is found and
  // "---name" is not. The value is what follows the first '=', which turns "-name=a=b" into "a=b",
  // or else the next parameter. A bare word or a lone dash is no switch.
  const struct {
    const char* text;
    const char* name;
    bool case_sensitive;
    bool found;
    const char* value;
  } cases[] = {
      {"prog -nodaemon", "nodaemon", false, true, ""},
      {"prog --nodaemon", "nodaemon", false, true, ""},
      {"prog /NODAEMON", "nodaemon", false, true, ""},
      {"prog /NODAEMON", "nodaemon", true, false, ""},
      {"prog -NoDaemon", "NODAEMON", false, true, ""},
      {"prog nodaemon", "nodaemon", false, false, ""},
      {"prog - -", "", false, false, ""},
      {"prog -name=value x", "name", false, true, "value"},
      {"prog -name=a=b", "name", false, true, "a=b"},
      {"prog -name value", "name", false, true, "value"},
      {"prog -name \"two words\"", "name", false, true, "two words"},
      {"prog -name", "name", false, true, ""},
      {"prog -other x", "name", false, false, ""},
      {"prog ---name", "name", false, false, ""},
      {"prog -/name", "name", false, true, ""},
  };
  for (const auto& c : cases) {
    // A switch that is not found, or has no value, must clear the old content.
    std::string value = "stale";
    EXPECT_EQ(FindCmdLineSwitch(c.name, value, c.case_sensitive, false, c.text), c.found) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  // The process's own parameters: the test executable has no such switch.
  EXPECT_FALSE(FindCmdLineSwitch("quill-no-such-switch"));
}

TEST(CommandLine, IsEnvSet) {
  // A value made of blanks counts as not set. Otherwise the content does not matter, so " 0 " is
  // set as well.
  const struct {
    std::optional<std::string> value;
    bool set;
  } cases[] = {{std::nullopt, false}, {"", false}, {" \t", false}, {"x", true}, {" 0 ", true}};
  for (const auto& c : cases) {
    ScopedEnv env("QUILL_TEST_ENV", c.value);
    EXPECT_EQ(IsEnvSet("QUILL_TEST_ENV"), c.set) << (c.value ? *c.value : "unset");
  }
  EXPECT_FALSE(IsEnvSet(nullptr));
}

TEST(CommandLine, RunSystemCommandAnswersTheWaitStatus) {
  // The answer is the raw wait status and not the exit code, so it has to be taken apart with the
  // wait macros.
  const int status = RunSystemCommand("exit 3");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(RunSystemCommand("true"), 0);
  // $$ is the shell's own process id, so the shell dies by the signal and has no exit code.
  const int killed = RunSystemCommand("kill -9 $$");
  ASSERT_TRUE(WIFSIGNALED(killed));
  EXPECT_EQ(WTERMSIG(killed), SIGKILL);
  // As with system(), a null command asks whether a shell is there, and 1 means yes.
  EXPECT_EQ(RunSystemCommand(nullptr), 1);
}

// While a command runs, the process's SIGINT and SIGQUIT stay as they were
// for every thread (system() would ignore them for its duration).
TEST(CommandLineThreaded, RunSystemCommandLeavesSignalsAlone) {
  std::atomic<bool> done{false};
  std::thread runner([&] {
    // Long enough for the loop below to look at the signal handlers many times while the command
    // runs.
    RunSystemCommand("sleep 0.3");
    done = true;
  });
  bool ignored = false;
  while (!done) {
    struct sigaction action {};
    // With a null new action, sigaction reads the current handler and changes nothing.
    sigaction(SIGINT, nullptr, &action);
    // Once seen, the flag stays set, so a handler that is put back before the command ends is
    // still noticed.
    ignored = ignored || action.sa_handler == SIG_IGN;
    sigaction(SIGQUIT, nullptr, &action);
    ignored = ignored || action.sa_handler == SIG_IGN;
  }
  runner.join();
  EXPECT_FALSE(ignored);
}

// ---------------------------------------------------------------------------
// Libraries

TEST(Libraries, LoadLibraryFromPathKeepsTheCurrentFolder) {
  const std::string library = QUILL_TESTLIB_PATH;
  // Measured from the folder of the executable, which is where LoadLibraryFromPath has to start
  // for a relative name, whatever the current folder is.
  const std::string relative =
      std::filesystem::relative(library, std::filesystem::path(ExePath()).parent_path()).string();
  const std::string cwd = std::filesystem::current_path().string();
  for (const std::string& name : {library, relative}) {
    SCOPED_TRACE(name);
    TLibHandle lib = LoadLibraryFromPath(name);
    ASSERT_NE(lib, 0u);
    // The current folder belongs to the whole process, so a change left behind would reach other
    // threads and later tests.
    EXPECT_EQ(std::filesystem::current_path().string(), cwd);
    auto answer = reinterpret_cast<int (*)()>(GetProcAddress(lib, "quill_test_library_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(GetProcAddress(lib, "quill_no_such_symbol"), nullptr);
    // Success is -1, not 1, and the caller's handle is set to 0. A handle that is already 0 gives
    // 0, as checked below.
    EXPECT_EQ(FreeLibrary(lib), -1);
    EXPECT_EQ(lib, 0u);
  }
  TLibHandle none = 0;
  EXPECT_EQ(FreeLibrary(none), 0);
  EXPECT_EQ(GetProcAddress(0, "x"), nullptr);
  EXPECT_EQ(LoadLibraryFromPath("no-such-library-quill.so"), 0u);
  EXPECT_EQ(LoadLibrary("/no/such/library.so"), 0u);
  TLibHandle direct = LoadLibrary(library);
  EXPECT_NE(direct, 0u);
  EXPECT_EQ(FreeLibrary(direct), -1);
}

TEST(Libraries, FreeMemAndNil) {
  void* block = std::malloc(16);
  // Changes the caller's own variable, which works for a void pointer as well as for a typed one.
  FreeMemAndNil(block);
  EXPECT_EQ(block, nullptr);
  auto* typed = static_cast<int*>(std::malloc(sizeof(int)));
  FreeMemAndNil(typed);
  EXPECT_EQ(typed, nullptr);
  FreeMemAndNil(block);  // nullptr stays
}

// ---------------------------------------------------------------------------
// Host and platform

class MemInfo : public ::testing::Test {
 protected:
  // The path stays in force beyond the test, so it is put back. An empty path selects the system's
  // own file, as the end of the test below relies on.
  void TearDown() override { detail::SetMemInfoPathForTesting(""); }
  quilltest::TempDir dir_;
};

TEST_F(MemInfo, GetAvailableMemoryKB) {
  // The answer is MemFree + Buffers + Cached, here 1000 + 200 + 300 = 1500. SwapCached must not be
  // mistaken for Cached, and the case of the names does not matter. If one of the three lines is
  // missing the answer is 0, but a number that cannot be read counts as 0 in the sum: 0 + 5 + 5 =
  // 10. A sum beyond 32 bits stops at 4294967295 and does not wrap round.
  const struct {
    const char* text;
    uint32_t expected;
  } cases[] = {
      {"MemTotal: 8000 kB\nMemFree:  1000 kB\nBuffers:   200 kB\nCached:  300 kB\n"
       "SwapCached: 9999 kB\n",
       1500},
      {"MemFree: 1000 kB\nCached: 300 kB\n", 0},  // no Buffers line
      {"MEMFREE:\t\t10 kB\nbuffers: 20 kB\nCACHED: 30 kB", 60},
      {"MemFree: x kB\nBuffers: 5 kB\nCached: 5 kB\n", 10},
      {"MemFree: 4294967295 kB\nBuffers: 4294967295 kB\nCached: 1 kB\n", 4294967295u},
      {"", 0},
  };
  for (const auto& c : cases) {
    quilltest::WriteFileBytes(dir_.file("meminfo"), c.text);
    detail::SetMemInfoPathForTesting(dir_.file("meminfo"));
    EXPECT_EQ(GetAvailableMemoryKB(), c.expected) << c.text;
  }
  // A file that cannot be opened gives 0 and raises nothing, unlike the read error that follows.
  detail::SetMemInfoPathForTesting(dir_.file("missing"));
  EXPECT_EQ(GetAvailableMemoryKB(), 0u);
  // A read error in the middle raises the I/O error.
  detail::SetMemInfoPathForTesting(dir_.path());
  // A folder can be opened for reading on Linux, but the first read from it fails, which produces
  // the error without a broken disk.
  EXPECT_EQ(quilltest::MessageOf([] { GetAvailableMemoryKB(); }).rfind("EInOutError: ", 0), 0u);
  detail::SetMemInfoPathForTesting("");
  EXPECT_GT(GetAvailableMemoryKB(), 0u);
}

TEST(HostAndPlatform, GetHostName) {
  char expected[256] = {};
  // One byte less than the buffer is offered, so the zero at the end survives even if the name is
  // cut off.
  ASSERT_EQ(gethostname(expected, sizeof(expected) - 1), 0);
  EXPECT_EQ(GetHostName(), expected);
}

TEST(HostAndPlatform, ProcessorMasksFollowTheAffinity) {
  cpu_set_t original;
  // Kept for the comparison and for restoring the thread further down.
  ASSERT_EQ(sched_getaffinity(0, sizeof(original), &original), 0);
  uint64_t process = 0, system = 0;
  EXPECT_TRUE(GetProcessAffinityMask(process, system));
  uint64_t expected = 0;
  // The mask has 64 bits, so processors from 64 upwards cannot appear in it. The processor count
  // below is compared with the full set instead.
  for (int cpu = 0; cpu < 64; ++cpu)
    if (CPU_ISSET(cpu, &original)) expected |= uint64_t(1) << cpu;
  EXPECT_EQ(process, expected);
  // A processor the process may use must also be in the system mask.
  EXPECT_EQ(process & ~system, 0u);
  EXPECT_EQ(GetProcessorCount(), CPU_COUNT(&original));
  // Restricted to one processor (of this thread, which the calls ask about).
  int first = 0;
  while (!CPU_ISSET(first, &original)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  EXPECT_TRUE(GetProcessAffinityMask(process, system));
  const int count = GetProcessorCount();
  // Put back before the results are judged, since later tests in this thread would otherwise stay
  // on one processor.
  sched_setaffinity(0, sizeof(original), &original);
  // A shift by 64 or more is undefined in C++, so a first processor beyond the mask is expected as
  // 0.
  EXPECT_EQ(process, first < 64 ? uint64_t(1) << first : 0u);
  EXPECT_EQ(count, 1);
  // A process that does not exist.
  EXPECT_FALSE(GetProcessAffinityMask(process, system, 0x7FFFFFF0));
  // The failed call still writes to both masks and leaves 1 in each, so a caller that ignores the
  // result sees one processor.
  EXPECT_EQ(process, 1u);
  EXPECT_EQ(system, 1u);
}

TEST(HostAndPlatform, MemoryManagerChoiceIsInert) {
  EXPECT_EQ(GetUsedMemoryManager(), ummPCMem);
  EXPECT_EQ(MemoryManagerHook(nullptr), ummPCMem);
  EXPECT_TRUE(PCMemConfigure("anything"));
  EXPECT_EQ(PCMemGetInfo(), nullptr);
  // These calls have no result to check. They just have to return, also when given a null pointer.
  PCMemInitialize(nullptr);
  PCMemHook(nullptr);
  PCMemFinalize();
  RestoreCrashSignals();
}

TEST(HostAndPlatform, DebugHeaderIsSetOnce) {
  // Needs a process in which SetDebugHeader has not been called yet, because the first text stays
  // for good.
  EXPECT_EQ(DebugHeader(), "");
  SetDebugHeader("7.1.2");
  const std::string text = "Server Version=7.1.2, MemInfo Ptr=0000000000000000";
  // The length of the text stands between the text and the end mark. The text has 50 characters
  // here, so "@50" comes before "@@NVDEBUGHEADEREND@@".
  EXPECT_EQ(DebugHeader(), "@@NVDEBUGHEADERSTART@@" + text + "@" + std::to_string(text.size()) +
                               "@@NVDEBUGHEADEREND@@");
  SetDebugHeader("8.0");
  // The second call is ignored, and the first version is still in the header.
  EXPECT_NE(DebugHeader().find("7.1.2"), std::string::npos);
}

// Without the tracing memory manager linked, nothing is ever installed,
// whatever NVS_MMLEAKS says.
TEST(HostAndPlatform, LeakDetectorNeedsTheTracer) {
  ScopedEnv env("NVS_MMLEAKS", "2");
  EXPECT_FALSE(IsLeakDetectorEnabled());
  EXPECT_EQ(quilltest::MessageOf([] { CheckLeakDetectorEnabled(); }),
            "Exception: MemoryLeakDetector not enabled/initialized. Requires the "
            "\"NVS_MMLEAKS=1\" environment variable.");
  // Without the tracer, marking has no effect and the report stays empty.
  StartMarking();
  EXPECT_EQ(GetLeakReport(), "");
  // The whole value must be a plain decimal number: a trailing letter, a minus sign, a leading
  // blank or a number too large for the result all give 0.
  const struct {
    std::optional<std::string> value;
    int32_t level;
  } cases[] = {{std::nullopt, 0}, {"", 0},   {"0", 0},  {"16", 16},
               {"2x", 0},         {"-2", 0}, {" 2", 0}, {"99999999999", 0}};
  for (const auto& c : cases) {
    ScopedEnv level("NVS_MMLEAKS", c.value);
    EXPECT_EQ(ReadLeakSwitch(), c.level) << (c.value ? *c.value : "unset");
  }
}

// ---------------------------------------------------------------------------
// The node name through the system's own resolver

class HostNameLookup : public ::testing::Test {
 protected:
  // The servers are set for the whole process, so later lookups would otherwise go to a server
  // that is gone.
  void TearDown() override { net::SetGlobalDnsProperties(nullptr); }

  // dnsmasq on 127.0.0.2 with Records; "" or why it did not come up.
  void StartServer(const std::vector<std::string>& Records) {
    quilltest::PeerOptions options;
    options.program = "dnsmasq";
    options.package = "dnsmasq-base";
    options.address = "127.0.0.2";
    options.protocol = quilltest::PeerProtocol::Udp;
    options.args = {"--keep-in-foreground",
                    "--log-facility=-",
                    "--conf-file=/dev/null",
                    "--pid-file={dir}/dnsmasq.pid",
                    "--user=root",
                    "--bind-interfaces",
                    "--listen-address=127.0.0.2",
                    "--port={port}",
                    "--no-resolv",
                    "--no-hosts"};
    options.args.insert(options.args.end(), Records.begin(), Records.end());
    // One test starts the server twice with different records, so the one before has to end first.
    peer_.Stop();
    why_ = peer_.Start(options, dir_.path());
    // Leaves the global servers as they were. The caller reads why_ and skips the test.
    if (!why_.empty()) return;
    auto properties = std::make_shared<net::TDNSQueryProperties>();
    // The port is known once the server has started, so the properties cannot be built earlier.
    properties->SetServers("127.0.0.2:" + std::to_string(peer_.port()), 2, 1, nullptr, false);
    net::SetGlobalDnsProperties(properties);
  }

  quilltest::TempDir dir_;
  // Declared after dir_ and so destroyed before it, which keeps the folder in place until the
  // server object is gone.
  quilltest::PeerProcess peer_;
  std::string why_;
};

TEST_F(HostNameLookup, HostNameResolvesThroughTheGlobalServers) {
  // The record has to carry the name the kernel reports for this machine, because HostNameResolves
  // takes no name.
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  StartServer({std::string("--host-record=") + names.nodename + ",192.0.2.7"});
  // A machine without dnsmasq skips the test and does not fail it.
  if (!why_.empty()) GTEST_SKIP() << why_;
  EXPECT_TRUE(HostNameResolves());
  // This server knows another name alone, so a true answer now would mean that the lookup went
  // somewhere else.
  StartServer({"--host-record=someone-else.test,192.0.2.8"});
  if (!why_.empty()) GTEST_SKIP() << why_;
  EXPECT_FALSE(HostNameResolves());
}

}  // namespace
