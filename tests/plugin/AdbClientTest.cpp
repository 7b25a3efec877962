// The ADB client's parts that need no server: the host reply reader over
// bytes in memory, the device list, the output search, the transfer
// time-out, the device selection, the tool runs (with stub tools) and the
// server port of the environment.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "plugin/ADBLib.h"
#include "plugin/PluginLifecycle.h"
#include "plugin/SharedUnit.h"
#include "tests/plugin/ByteReaders.h"
#include "tests/plugin/ClientLog.h"
#include "tests/plugin/PluginSandbox.h"
#include "tests/plugin/SettingsFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace {

using plugin::ParseDeviceList;
using plugin::ReadStatusReply;
using plugin::TADBClass;
using plugin::TStatusReply;

using quilltest::Le32;
using quilltest::TMemoryReader;

// The exact count of bytes taken matters because on a live connection the next bytes belong to
// whatever follows the reply.
TEST(AdbHostReplies, StatusRepliesReadExactlyWhatTheyAnnounce) {
  struct Case {
    const char* Label;
    std::string Bytes;
    bool WantPayload;
    bool Sync;
    bool Okay;
    bool Failed;
    std::string Payload;
    size_t Consumed;  // bytes taken from the input
  };
  // Host replies carry their length as four hex digits: 000D is 13, so 4 + 4 + 13 = 21 bytes are
  // taken and "rest" stays. Sync replies always carry four binary bytes, lowest first, even after
  // OKAY. A FAIL reads its text whether or not a payload was wanted. Where a piece is cut off, the
  // count stops before that piece.
  const Case cases[] = {
      {"okay, nothing wanted", "OKAYmore", false, false, true, false, "", 4},
      {"okay with an empty payload", "OKAY0000", true, false, true, false, "", 8},
      {"okay with a payload", "OKAY000Demulator-5554rest", true, false, true, false,
       "emulator-5554", 21},
      {"lower-case length", "OKAY000aabcdefghij", true, false, true, false, "abcdefghij", 18},
      {"fail, payload wanted", "FAIL0007no such", true, false, false, true, "no such", 15},
      {"fail, payload not wanted", "FAIL0007no such", false, false, false, true, "no such", 15},
      {"length of other digits", "OKAY00x1abc", true, false, false, false, "", 8},
      {"length cut off", "OKAY00", true, false, false, false, "", 4},
      {"payload cut off", "FAIL0009short", false, false, false, false, "", 8},
      {"status cut off", "OKA", true, false, false, false, "", 0},
      {"neither status", "WHAT0000", true, false, false, false, "", 4},
      {"sync okay", "OKAY" + Le32(0), false, true, true, false, "", 8},
      {"sync fail", "FAIL" + Le32(5) + "oops!", false, true, false, true, "oops!", 13},
      {"sync length too large", "FAIL" + Le32(65537) + "x", false, true, false, false, "", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    TMemoryReader reader(c.Bytes);
    const TStatusReply reply = ReadStatusReply(reader.Reader(), c.WantPayload, c.Sync);
    EXPECT_EQ(reply.Okay, c.Okay);
    EXPECT_EQ(reply.Failed, c.Failed);
    EXPECT_EQ(reply.Payload, c.Payload);
    EXPECT_EQ(reader.Position, c.Consumed);
    // The fault text is filled exactly when the reply is neither OKAY nor FAIL, so a caller can
    // tell a refusal by the server from a broken reply.
    EXPECT_EQ(reply.Fault.empty(), c.Okay || c.Failed) << reply.Fault;
  }
}

TEST(AdbHostReplies, DeviceListLinesBecomeSerialsAndStates) {
  const auto entries = ParseDeviceList(
      "127.0.0.1:7001\tdevice\n"
      "  emulator-5554 \t offline \r\n"
      "\n"
      "no-tab-here\n"
      "127.0.0.1:7003\tunauthorized");
  // Five lines give four entries: the blank one is dropped, the one without a tab becomes a serial
  // with an empty state, and the last needs no line end.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].Serial, "127.0.0.1:7001");
  EXPECT_EQ(entries[0].State, "device");
  EXPECT_EQ(entries[1].Serial, "emulator-5554");
  EXPECT_EQ(entries[1].State, "offline");
  EXPECT_EQ(entries[2].Serial, "no-tab-here");
  EXPECT_EQ(entries[2].State, "");
  EXPECT_EQ(entries[3].State, "unauthorized");
  EXPECT_TRUE(ParseDeviceList("").empty());
  EXPECT_TRUE(ParseDeviceList("\r\n \n").empty());
}

// The search ignores case. By default only the first line counts, so a message on the second is
// found only with AllLines.
TEST(AdbClient, FindInOutputLooksAtTheFirstLineUnlessAsked) {
  struct Case {
    const char* Output;
    bool AllLines;
    bool Found;
  };
  const Case cases[] = {
      {"ls: /x: Permission denied\nsecond line", false, true},
      {"first line\nls: /x: Permission denied", false, false},
      {"first line\nls: /x: Permission denied", true, true},
      {"PERMISSION DENIED", false, true},
      {"nothing here", true, false},
      {"", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Output);
    EXPECT_EQ(TADBClass::FindInOutput("permission denied", c.Output, c.AllLines), c.Found);
  }
}

TEST(AdbClient, TransferTimeoutCountsWholeMebibytes) {
  struct Case {
    int64_t Size;
    double Factor;
    int32_t Ms;
  };
  // The result is 10000 ms plus 4000 ms per whole MiB times the factor. One byte short of 3 MiB
  // counts as 2, which gives 18000; 10 MiB at 2.5 gives 110000. A negative size is not clamped,
  // while a result too large for 32 bits stops at the maximum.
  const Case cases[] = {
      {0, 1.0, 10000},
      {1048575, 1.0, 10000},
      {1048576, 1.0, 14000},
      {3145727, 1.0, 18000},
      {10 * 1048576, 2.5, 110000},
      {1048576, 0.000125, 10000},  // 0.5 rounds to the even 0
      {1048576, 0.000375, 10002},  // 1.5 rounds to the even 2
      {-5 * 1048576, 1.0, -10000},
      {std::numeric_limits<int64_t>::max(), 1.0, std::numeric_limits<int32_t>::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    EXPECT_EQ(TADBClass::TransferTimeout(c.Size, c.Factor), c.Ms);
  }
}

// The serial decides both the switch given to the tool and how long the remembered device state
// stays valid.
TEST(AdbClient, SelectingTheDevice) {
  std::unique_ptr<TADBClass> client(core::New<TADBClass>());
  EXPECT_EQ(client->SerialSwitch(), "");
  client->SetSerial("emulator-5554");
  client->SyncMode = true;
  client->SystemRemounted = true;
  client->SetSerial("emulator-5554");
  EXPECT_TRUE(client->SyncMode) << "the same serial keeps the device state";
  // Another serial means another device, so what was learned about the former one must not carry
  // over.
  client->SetSerial("127.0.0.1:7001");
  EXPECT_FALSE(client->SyncMode);
  EXPECT_FALSE(client->SystemRemounted);
  // The blank at the end belongs to the switch, so it can be put straight in front of the next
  // argument; without a serial the switch is empty.
  EXPECT_EQ(client->SerialSwitch(), "-s \"127.0.0.1:7001\" ");
  client->SetSerial("a\"b$c");
  // Double quotes and dollar signs get a backslash, since a shell would still act on both inside
  // double quotes.
  EXPECT_EQ(client->SerialSwitch(), "-s \"a\\\"b\\$c\" ");

  struct Case {
    const char* Serial;
    bool Network;
  };
  // Only a numeric address with a port counts, IPv6 in brackets included; a host name with a port
  // does not.
  const Case cases[] = {
      {"127.0.0.1:7001", true},    {"192.168.1.20:5555", true}, {"[::1]:5555", true},
      {"emulator-5554", false},    {"myphone.lan:5555", false}, {"", false},
      {"0123456789ABCDEF", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Serial);
    client->SetSerial(c.Serial);
    EXPECT_EQ(client->IsNetworkDevice(), c.Network);
  }
}

TEST(AdbClient, TheServerPortComesFromTheEnvironment) {
  const char* old = std::getenv("ANDROID_ADB_SERVER_PORT");
  // Copied at once because the calls of setenv below may invalidate the pointer from getenv. After
  // that, the pointer itself only tells whether the variable was set at all.
  const std::string saved = old ? old : "";
  struct Case {
    const char* Value;  // nullptr: unset
    uint16_t Port;
  };
  // The whole text must be a plain decimal number from 1 to 65535. Blanks, signs, trailing letters
  // and values out of range all fall back to 5037.
  const Case cases[] = {
      {nullptr, 5037}, {"", 5037},      {"5038", 5038},   {"1", 1},        {"65535", 65535},
      {"0", 5037},     {"65536", 5037}, {"abc", 5037},    {" 5038", 5037}, {"5038x", 5037},
      {"-1", 5037},    {"+5038", 5037}, {"999999", 5037},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value ? c.Value : "(unset)");
    if (c.Value) {
      ::setenv("ANDROID_ADB_SERVER_PORT", c.Value, 1);
    } else {
      ::unsetenv("ANDROID_ADB_SERVER_PORT");
    }
    EXPECT_EQ(plugin::ServerPortFromEnvironment(), c.Port);
  }
  // A variable that was unset is removed again and not left empty, so later tests find the
  // environment as it was.
  if (old) {
    ::setenv("ANDROID_ADB_SERVER_PORT", saved.c_str(), 1);
  } else {
    ::unsetenv("ANDROID_ADB_SERVER_PORT");
  }
}

// What the recording tool writes for Args: each followed by a zero byte.
std::string Arguments(const std::vector<std::string>& Args) {
  std::string out;
  // The zero is added as a character; a "\0" literal would add nothing, because it reads as an
  // empty string.
  for (const std::string& arg : Args) out += arg + '\0';
  return out;
}

class AdbToolTest : public quilltest::SettingsFixture {
 protected:
  static void UseTool(const std::string& Path) {
    // Changes the stored settings, which the client's tool runs take their program from, so a test
    // can switch tools without making a new client.
    plugin::ChangeSettings([&](plugin::TPluginSettings& s) { s.ADBBinary = Path; });
  }

  quilltest::TClientLogCapture log;
};

TEST_F(AdbToolTest, AToolThatCannotRunCountsAsFailure) {
  // A tool in a folder with a blank, so the path must arrive quoted.
  const std::string folder = dir.file("my tools");
  // The folder has to exist before the tool files are written into it.
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string not_executable = folder + "/plain";
  quilltest::WriteFileBytes(not_executable, "exit 0\n");
  struct Case {
    const char* Label;
    std::string Tool;
    int32_t WaitMs;
    bool Success;
    int32_t ExitCode;
  };
  // An exit code of 1 still counts as a run that worked. 126 and 127 are the shell's codes for a
  // program it cannot execute or cannot find, and they fail like 255. A tool stopped for running
  // too long has no code of its own and gives -1.
  std::vector<Case> cases = {
      {"exits 0", folder + "/zero", -1, true, 0},
      {"exits 1", folder + "/one", -1, true, 1},
      {"exits 255", folder + "/ff", -1, false, 255},
      {"not executable", not_executable, -1, false, 126},
      {"missing", folder + "/missing", -1, false, 127},
      {"not on PATH", "quillfs-no-such-tool", -1, false, 127},
      {"runs past its time", folder + "/slow", 200, false, -1},
  };
  quilltest::TPluginSandbox::WriteToolStub(folder + "/zero", 0);
  quilltest::TPluginSandbox::WriteToolStub(folder + "/one", 1);
  quilltest::TPluginSandbox::WriteToolStub(folder + "/ff", 255);
  // With exec the sleep takes over the script's process, so ending that process leaves no sleeping
  // child behind.
  quilltest::TPluginSandbox::WriteScript(folder + "/slow", "exec sleep 20\n");
  std::unique_ptr<TADBClass> client(core::New<TADBClass>());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    UseTool(c.Tool);
    // No case expects -7, so the check also proves that the code is written on every path,
    // failures included.
    int32_t exit_code = -7;
    EXPECT_EQ(client->RunADBTool("devices", true, 0, &exit_code, c.WaitMs), c.Success);
    EXPECT_EQ(exit_code, c.ExitCode);
  }
  ASSERT_FALSE(log.Lines().empty());
  // The first line logged belongs to the first case, so "exits 0" has to stay at the top of the
  // table. Both the path and the argument are quoted.
  EXPECT_EQ(log.Lines().front(), "ADB Binary: \"" + folder + "/zero\" \"devices\"");
}

TEST_F(AdbToolTest, TheToolGetsEveryValueAsOneArgument) {
  const std::string record = dir.file("args");
  const std::string tool = dir.file("adb tool");
  // The stub writes each argument followed by a zero byte, so blanks inside a value cannot be
  // mistaken for the border between two values.
  quilltest::TPluginSandbox::WriteScript(
      tool, "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + record + "'\n");
  UseTool(tool);
  std::unique_ptr<TADBClass> client(core::New<TADBClass>());
  // Holds a blank, a quote, a command substitution and backticks: each would split or change the
  // argument if it reached a shell unescaped.
  client->SetSerial("a b\"$(c)`d`");
  EXPECT_TRUE(client->ConnectNetworkDevice("10.0.0.1:5555; rm -rf x"));
  // Can be read at once because connecting waits for the tool to end. No -s appears although a
  // serial is set, as the command names its own address.
  EXPECT_EQ(quilltest::ReadFileBytes(record), Arguments({"connect", "10.0.0.1:5555; rm -rf x"}));
  // Reboot does not wait for the tool.
  EXPECT_TRUE(client->Reboot("bootloader"));
  // The file still holds the arguments of the connect until the tool started by Reboot has
  // rewritten it, so it is read again and again until they match.
  EXPECT_TRUE(quilltest::Eventually([&] {
    return quilltest::ReadFileBytes(record) ==
           Arguments({"-s", "a b\"$(c)`d`", "reboot", "bootloader"});
  }));
}

}  // namespace
