// A user-interface layer for tests: the power menu answers a given choice,
// and the dialogs and message boxes only count how often they were asked
// for (the last message box's title, text and flags are kept).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plugin/UserInterface.h"

namespace quilltest {

class TScriptedInterface final : public plugin::TUserInterface {
 public:
  explicit TScriptedInterface(plugin::TPowerChoice Choice = plugin::pcNone) : choice_(Choice) {}
  plugin::TPowerChoice ChoosePowerAction() override { return choice_; }
  void ShowBackupWindow(std::string_view) override { ++BackupWindows; }
  void ShowOptionsDialog() override { ++OptionsDialogs; }
  void ShowMessageBox(std::string_view Title, std::string_view Text, uint32_t Flags) override {
    ++MessageBoxes;
    LastTitle = std::string(Title);
    LastText = std::string(Text);
    LastFlags = Flags;
  }
  void ReleaseWindows() override {}

  int BackupWindows = 0;
  int OptionsDialogs = 0;
  int MessageBoxes = 0;
  std::string LastTitle, LastText;
  uint32_t LastFlags = 0;

 private:
  plugin::TPowerChoice choice_;
};

}  // namespace quilltest
