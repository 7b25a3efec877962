// A fixture for the settings tests: a temporary folder with the ini file
// name pointing into it, empty display-name and bookmark lists, and the
// settings put back to their defaults afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "plugin/SharedUnit.h"
#include "tests/support/TempDir.h"

namespace quilltest {

class SettingsFixture : public testing::Test {
 protected:
  void SetUp() override {
    Reset();
    UseIni(dir.file("wincmd.ini"));
  }
  void TearDown() override { Reset(); }

  // Points the settings at FileName.
  static void UseIni(const std::string& FileName) {
    plugin::ChangeSettings([&](plugin::TPluginSettings& s) { s.IniFileName = FileName; });
  }
  static std::string Ini() { return plugin::CurrentSettings()->IniFileName; }

  static void Reset() {
    plugin::ChangeSettings([](plugin::TPluginSettings& s) { s = plugin::TPluginSettings{}; });
    plugin::TDeviceRename::Instance().Clear();
    plugin::TDeviceBookmarks::Instance().BookmarksFromText("");
  }

  TempDir dir;
};

}  // namespace quilltest
