// A device fixture for the plug-in's operations in the test process: the
// settings point at the test's folder (the plug-in folder with its bin/),
// the bridge and the external-storage cache start empty, and a client of
// the test's own is at hand.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "plugin/ADBLib.h"
#include "plugin/Quillaide.h"
#include "plugin/SharedUnit.h"
#include "tests/support/DeviceFixture.h"
#include "tests/support/TestPki.h"

namespace quilltest {

class ServicesFixture : public DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    plugin_dir = TempPath() + "/plugin/";
    ::mkdir(plugin_dir.c_str(), 0755);
    ::mkdir((plugin_dir + "bin").c_str(), 0755);
    plugin::ChangeSettings([&](plugin::TPluginSettings& s) {
      s = plugin::TPluginSettings{};
      s.PluginDir = plugin_dir;
      s.IniFileName = TempPath() + "/wincmd.ini";
    });
    plugin::TQuillaideClass::ForgetPreparedDevices();
    plugin::TADBSDCardCacheClass::Clear();
    client.reset(core::New<plugin::TADBClass>());
  }
  void TearDown() override {
    client.reset();
    plugin::FreeThreadAdbClient();
    plugin::TDeviceRename::Instance().Clear();
    plugin::TDeviceBookmarks::Instance().BookmarksFromText("");
    plugin::TQuillaideClass::ForgetPreparedDevices();
    plugin::TADBSDCardCacheClass::Clear();
    plugin::ChangeSettings([](plugin::TPluginSettings& s) { s = plugin::TPluginSettings{}; });
    DeviceFixture::TearDown();
  }
  // Builds the companion app's package into the plug-in folder.
  void MakeQuillaideApk(const std::string& Version = "1.0.5", const std::string& Code = "105") {
    const ToolResult made = RunTool({QUILL_MAKE_APK, plugin::TQuillaideClass::PackageFile(),
                                     "--package", std::string(plugin::QuillaidePackage),
                                     "--version-name", Version, "--version-code", Code});
    ASSERT_TRUE(made.Ok()) << made.Out << made.Err;
  }
  plugin::TADBClass& On(EmulatedDevice& Device) {
    client->SetSerial(Device.Serial());
    return *client;
  }

  std::string plugin_dir;
  std::unique_ptr<plugin::TADBClass> client;
};

}  // namespace quilltest
