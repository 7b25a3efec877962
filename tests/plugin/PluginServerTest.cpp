// quillfs.wfx in the command-line host when the server is missing or
// misbehaves: the plug-in starts the server through the ADB tool, lists
// nothing when neither answers, reads the server's failure texts into the
// log, and follows ANDROID_ADB_SERVER_PORT to another server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/plugin/PluginSandbox.h"
#include "tests/support/DeviceFixture.h"
#include "tests/support/Wait.h"

namespace quilltest {
namespace {

class PluginServerTest : public AdbNamespaceFixture {
 protected:
  // Settings with a tool stub that exits 1 (it runs, so it is kept, and
  // starts no server) and Lines.
  void Settings(TPluginSandbox& Box, std::vector<std::string> Lines = {}) {
    const std::string tool = TempPath() + "/adb-stub";
    TPluginSandbox::WriteToolStub(tool, 1);
    Lines.insert(Lines.begin(), "ADBPath=" + tool);
    Box.WriteSettings(Lines);
  }
};

TEST_F(PluginServerTest, TheToolStartsTheServerWhenNoneAnswers) {
  TPluginSandbox box(TempPath());
  box.WriteSettings({"UseFTPConnect=1"});
  const WfxHostRun run = box.Run("list /\n");
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  EXPECT_EQ(EntryNames(run), (std::vector<std::string>{".", "Connect To Device", "Options"}));
  EXPECT_TRUE(
      run.HasLine("log nr=1 type=3 name=details text=\"ADB Binary: \\\"adb\\\" \\\"devices\\\"\""));
  // The server the tool started is the test's to stop.
  AdbConnection server;
  ASSERT_TRUE(server.Connected());
  server.Close();
  EXPECT_EQ(Adb({"kill-server"}).status, 0);
  EXPECT_TRUE(Eventually([] { return !AdbConnection().Connected(); }, 10000));
}

TEST_F(PluginServerTest, WithoutServerAndToolTheRootListsNothing) {
  TPluginSandbox box(TempPath());
  Settings(box, {"UseFTPConnect=1"});
  const WfxHostRun run = box.Run("list /\n");
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  EXPECT_TRUE(run.HasLine("result list form=wide path=\"/\" handle=-1 entries=0 errno=5000"))
      << run.Output;
  EXPECT_TRUE(run.HasLine("log nr=1 type=3 name=details text=\"Could not connect\""));
}

TEST_F(PluginServerTest, FailureTextsReachTheLog) {
  StartFakeServer(
      "conn\n"
      "request host:transport:nosuch\n"
      "fail device 'nosuch' not found\n");
  TPluginSandbox box(TempPath());
  Settings(box, {"UseFTPConnect=1"});
  const WfxHostRun run = box.Run("list /nosuch\n");
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  EXPECT_TRUE(
      run.HasLine("log nr=1 type=3 name=details text=\"ADB Read (25): device 'nosuch' not found\""))
      << run.Output;
  // The refused transport: no virtual folders, only ".".
  EXPECT_EQ(EntryNames(run), std::vector<std::string>{"."});
}

TEST_F(PluginServerTest, TheServerPortOfTheEnvironmentIsFollowed) {
  StartFakeServer(
      "conn\n"
      "request host:devices\n"
      "okay\n"
      "framed 10.1.1.1:5555\\tdevice\\n\n",
      6037);
  ::setenv("ANDROID_ADB_SERVER_PORT", "6037", 1);  // the fixture restores it
  TPluginSandbox box(TempPath());
  Settings(box);
  const WfxHostRun run = box.Run("list /\n");
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  EXPECT_EQ(EntryNames(run),
            (std::vector<std::string>{"10.1.1.1:5555", ".", "Connect To Device", "Options"}));
}

}  // namespace
}  // namespace quilltest
