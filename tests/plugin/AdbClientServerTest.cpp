// The ADB client in the test process against the scripted fake server, for
// what a real server does not do on demand: failure texts, replies cut into
// single bytes, early closes, silence (with the idle time-out shortened),
// streams that stay silent until their command ends, cancels, and a request
// too long for the protocol.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plugin/ADBLib.h"
#include "tests/plugin/ClientLog.h"
#include "tests/support/DeviceFixture.h"
#include "tests/support/TempDir.h"

namespace quilltest {
namespace {

using plugin::TADBClass;
using ::testing::Contains;
using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point Start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count();
}

// Each test writes a script for the fake server and then drives the client through it. The steps
// are played in order, with one "conn" for every connection the client opens.
class AdbClientServerTest : public AdbNamespaceFixture {
 protected:
  void SetUp() override {
    AdbNamespaceFixture::SetUp();
    // A skip or a fatal failure inside the base SetUp returns only from that function, so it has
    // to be asked for here before a client is made.
    if (IsSkipped() || HasFatalFailure()) return;
    client.reset(core::New<TADBClass>());
  }
  void TearDown() override {
    // The client goes first, while what the base fixture has set up still exists.
    client.reset();
    AdbNamespaceFixture::TearDown();
  }
  std::vector<std::string> Log() { return log.Lines(); }

  TClientLogCapture log;
  std::unique_ptr<TADBClass> client;
};

TEST_F(AdbClientServerTest, ARefusedTransportKeepsItsTextAndClosesTheConnection) {
  StartFakeServer(
      "conn\n"
      "request host:transport:nosuch\n"
      "fail device 'nosuch' not found\n");
  client->SetSerial("nosuch");
  // Old text in the output shows that a failed command empties it.
  std::string output = "old";
  EXPECT_FALSE(client->ExecuteCommand("shell:ls", output));
  EXPECT_EQ(client->LastError, "device 'nosuch' not found");
  EXPECT_EQ(output, "");
  EXPECT_FALSE(client->Connected());
  // The number in brackets is the length of the text: "host:transport:nosuch" has 21 characters.
  EXPECT_THAT(Log(), Contains("ADB Write (21): host:transport:nosuch"));
  EXPECT_THAT(Log(), Contains("ADB Read (25): device 'nosuch' not found"));
}

TEST_F(AdbClientServerTest, RepliesArrivingOneByteAtATimeAreGathered) {
  StartFakeServer(
      "conn\n"
      "request host:devices\n"
      "split 1 1\n"
      "okay\n"
      "framed 127.0.0.1:7001\\tdevice\\nemulator-5554\\toffline\\n\n"
      "conn\n"
      "request host:transport-any\n"
      "split 1 1\n"
      "okay\n"
      "request shell:echo hi\n"
      "okay\n"
      "write hi\\n\n");
  ASSERT_TRUE(client->Connect(false));
  std::string reply;
  client->ListDevices(reply);
  EXPECT_EQ(reply, "127.0.0.1:7001\tdevice\nemulator-5554\toffline\n");
  // Listing the devices ends with the connection closed, so the command below opens its own, which
  // is the second "conn" of the script.
  EXPECT_FALSE(client->Connected());
  std::string output;
  EXPECT_TRUE(client->ExecuteCommand("shell:echo hi", output));
  EXPECT_EQ(output, "hi\n");
}

TEST_F(AdbClientServerTest, EarlyClosesAndBrokenRepliesFailQuickly) {
  struct Case {
    const char* Label;
    const char* Reply;  // script steps after the request
  };
  const Case cases[] = {
      {"closed before the status", "close\n"},
      {"status cut off", "write OK\nclose\n"},
      {"neither OKAY nor FAIL", "write WHAT0000\n"},
      {"length of other digits", "write OKAY00zz\n"},
      {"payload cut off", "write OKAY0010short\nclose\n"},
  };
  // One script holds a connection for every case, in the order of the table; the loop below must
  // use the same order and connect anew each time.
  std::string script;
  for (const Case& c : cases) script += std::string("conn\nrequest host:devices\n") + c.Reply;
  StartFakeServer(script);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    const auto start = Clock::now();
    ASSERT_TRUE(client->Connect(false));
    std::string reply = "old";
    client->ListDevices(reply);
    // A reply that breaks off hands out nothing, not even the part that came: 0010 announces 16
    // bytes and only "short" follows.
    EXPECT_EQ(reply, "");
    // Two of the scripts never close by themselves, so the client has to give up on the bad bytes
    // and not wait for more.
    EXPECT_LT(MsSince(start), 5000);
  }
}

TEST_F(AdbClientServerTest, SilenceEndsAReadAfterTheIdleTimeOut) {
  StartFakeServer(
      "conn\n"
      "request host:transport-any\n"
      "stall\n");
  client->SetIdleTimeout(300);
  const auto start = Clock::now();
  std::string output;
  EXPECT_FALSE(client->ExecuteCommand("shell:ls", output));
  const int64_t took = MsSince(start);
  // The lower bound shows that the client really waited, and did not fail because the connection
  // was lost.
  EXPECT_GE(took, 250);
  EXPECT_LT(took, 5000) << "the shortened time-out, not the default 10 s";
  EXPECT_THAT(Log(), Contains("ADB Read: protocol fault (the status could not be read)"));
}

TEST_F(AdbClientServerTest, ACommandWritingIntoAFileIsReadUntilItEnds) {
  const std::string silent_command =
      "request host:transport-any\n"
      "okay\n"
      "request shell:bugreport > \"/data/local/tmp/r\"\n"
      "okay\n"
      "delay 1200\n"
      "write done\n";
  // The same conversation twice, since both calls below open a connection of their own.
  StartFakeServer("conn\n" + silent_command + "conn\n" + silent_command);
  // Far shorter than the 1200 ms of silence before the answer, so the two kinds of read must
  // differ.
  client->SetIdleTimeout(300);
  const std::string request = "shell:bugreport > \"/data/local/tmp/r\"";
  std::string output;
  // A plain read gives up after the idle time-out...
  EXPECT_TRUE(client->ExecuteCommand(request, output));
  // The plain read reports success with no output, so a caller cannot tell from the result that
  // the command was still running.
  EXPECT_EQ(output, "");
  // ...the read until the stream closes waits, asking the progress callback.
  int calls = 0;
  // Captures nothing; the counter reaches it through the Handle given to the call.
  const plugin::TADBFileProgress progress = [](void* Handle, int64_t) {
    ++*static_cast<int*>(Handle);
  };
  EXPECT_TRUE(client->ExecuteCommandUntilClosed(request, output, progress, &calls));
  EXPECT_EQ(output, "done");
  EXPECT_GE(calls, 1);
}

TEST_F(AdbClientServerTest, TheProgressCallbackCancelsAReadUntilClosed) {
  StartFakeServer(
      "conn\n"
      "request host:transport-any\n"
      "okay\n"
      "request shell:bugreport\n"
      "okay\n"
      "write partial\n"
      "stall\n");
  // The callback only raises the flag; the read has to notice it and stop. Handle is the client
  // itself.
  const plugin::TADBFileProgress cancel = [](void* Handle, int64_t) {
    static_cast<TADBClass*>(Handle)->Aborted.store(true);
  };
  const auto start = Clock::now();
  std::string output;
  EXPECT_FALSE(client->ExecuteCommandUntilClosed("shell:bugreport", output, cancel, client.get()));
  EXPECT_LT(MsSince(start), 5000);
  // What arrived before the cancel is kept, although the result is false and the connection is
  // closed.
  EXPECT_EQ(output, "partial");
  EXPECT_FALSE(client->Connected());
}

TEST_F(AdbClientServerTest, NoReadLeavesTheStreamToTheCaller) {
  StartFakeServer(
      "conn\n"
      "request host:transport-any\n"
      "okay\n"
      "request framebuffer:\n"
      "okay\n"
      "write header\n");
  std::string output = "old";
  // The last argument stops after the request has been accepted: the output is emptied, the
  // connection stays open, and the bytes that follow are left for the caller.
  EXPECT_TRUE(client->ExecuteCommand("framebuffer:", output, true));
  EXPECT_EQ(output, "");
  EXPECT_TRUE(client->Connected());
  std::string header;
  // With a count the read takes exactly that many raw bytes; no length stands in front of them.
  EXPECT_TRUE(client->ReadResponse(&header, 6));
  EXPECT_EQ(header, "header");
}

TEST_F(AdbClientServerTest, ARequestTooLongForItsLengthIsNotSent) {
  StartFakeServer(
      "conn\n"
      "request host:version\n"
      "okay\n"
      "framed 0029\n");
  ASSERT_TRUE(client->Connect(false));
  // The length goes out as four hex digits, so 65535 (FFFF) is the longest request; this one is a
  // single byte over.
  EXPECT_FALSE(client->WriteRequest(std::string(65536, 'a')));
  EXPECT_TRUE(client->Connected());
  // The script accepts only this request next, so it would fail if any part of the long one had
  // been sent.
  EXPECT_TRUE(client->WriteRequest("host:version"));
  std::string version;
  EXPECT_TRUE(client->ReadResponse(&version));
  EXPECT_EQ(version, "0029");
}

TEST_F(AdbClientServerTest, ValuesTheLogMustNotShowAreLoggedThroughTheirStandIns) {
  StartFakeServer(
      "conn\n"
      "request host:transport-any\n"
      "okay\n"
      "request shell:echo secret-in\n"
      "okay\n"
      "write secret-out\n");
  std::string output;
  ASSERT_TRUE(client->ExecuteCommand("shell:echo secret-in", output, false, -1,
                                     {"shell:echo <value>", "value=<10 bytes>"}));
  EXPECT_EQ(output, "secret-out");
  EXPECT_THAT(Log(), Contains("ADB Write (20): shell:echo <value>"));
  EXPECT_THAT(Log(), Contains("ADB Read Data (10): value=<10 bytes>"));
  for (const std::string& line : Log()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

// Adds nothing but a suite name of its own, by which the tests with threads can be picked or left
// out.
class AdbClientServerThreaded : public AdbClientServerTest {};

TEST_F(AdbClientServerThreaded, CloseFromAnotherThreadEndsABlockedRead) {
  StartFakeServer(
      "conn\n"
      "request host:transport-any\n"
      "okay\n"
      "request shell:logcat\n"
      "okay\n"
      "stall\n");
  std::string output;
  // Written by the reader thread and looked at only after the join, so it needs no lock.
  bool result = true;
  const auto start = Clock::now();
  std::thread reader([&] { result = client->ExecuteCommandUntilClosed("shell:logcat", output); });
  // Once the stream runs, the cancel button closes the connection.
  while (MsSince(start) < 5000 && !client->Connected())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Being connected does not mean that the command has started; the pause lets the two requests go
  // through, so the close meets a read that is blocked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  client->CloseConnection();
  reader.join();
  // Unlike a cancel through Aborted, which gives false, a close counts as the normal end of the
  // stream.
  EXPECT_TRUE(result) << "a closed stream ends the read";
  EXPECT_LT(MsSince(start), 5000);
}

}  // namespace
}  // namespace quilltest
