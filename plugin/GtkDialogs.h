// The plug-in's dialogs on GTK 2: the options dialog, the backup and
// restore dialog with its progress dialog, the power menu and message boxes,
// behind the user-interface layer (plugin/UserInterface.h). The forms'
// logic is in plugin/OptionsDialog.h, plugin/BackupDialog.h and
// plugin/PowerMenu.h; the forms themselves in plugin/GtkForms.h.
//
// GTK is the host's: the plug-in never initialises it. Every call checks
// that it runs on the main thread and that the host has opened a display;
// otherwise the headless layer answers (nothing shown, one log line).
// Unloading destroys every window, disconnects every signal handler,
// removes the idle source and the main thread's wake-up hook.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "plugin/UserInterface.h"

namespace plugin {

// True on the main thread when the host has initialised GTK (a default
// display is open).
bool GtkAvailable();

// The layer of the dialogs: GTK where GtkAvailable, the headless answers
// elsewhere.
class TDialogUserInterface final : public TUserInterface {
 public:
  ~TDialogUserInterface() override;
  TPowerChoice ChoosePowerAction() override;
  void ShowBackupWindow(std::string_view Serial) override;
  void ShowOptionsDialog() override;
  void ShowMessageBox(std::string_view Title, std::string_view Text, uint32_t Flags) override;
  void ReleaseWindows() override;

 private:
  THeadlessUserInterface headless_;
};

// Installs TDialogUserInterface as the plug-in's layer.
void InstallDialogUserInterface();

// ---- the forms' entry points (main thread, GTK available)

// Makes the options and the backup form when they do not exist yet, and
// installs the main thread's wake-up hook.
void CreatePluginForms();
// CreatePluginForms, then the options dialog, modally, titled PluginTitle.
void ShowOptionsDialog();
// The backup dialog of the device Serial, modally.
void ShowBackupDialog(std::string_view Serial);
// The progress dialog of one backup (Mode 0) or restore (Mode 1), modally;
// then the outcome's message box. Returns the outcome (TBackupOutcome).
uint32_t RunBackupProgress(int32_t Mode, const std::string& Arguments, const std::string& FileName);
// Pops the power menu up in the middle of the screen and returns the
// chosen item (pcNone when dismissed).
TPowerChoice ShowRebootMenu();
// A modal message box with an OK button; Flags 0x10 error, 0x30 warning,
// 0x40 information.
void ShowGtkMessageBox(std::string_view Title, std::string_view Text, uint32_t Flags);
// Destroys every form, disconnects their handlers, removes the idle source
// and the wake-up hook.
void FreePluginForms();

}  // namespace plugin
