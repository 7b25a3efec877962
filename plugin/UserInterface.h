// The plug-in's user-interface layer: the few things the virtual tree and
// the verbs ask of a user (a choice from the power menu, the backup and
// restore dialog, the options dialog, a message box), behind one interface,
// so that the dialogs can be replaced without touching their callers. The
// plug-in installs the GTK dialogs (plugin/GtkDialogs.h); the headless form
// answers where no window can be shown: no power choice, no backup or
// options dialog, no message boxes (each logged in one line through the
// client's log hook).
//
// Threads: called on the host's user-interface thread. The layer is set
// before the host lists anything and not replaced afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace plugin {

// The items of the power menu, in its order; pcNone when the menu was
// dismissed.
enum TPowerChoice : uint8_t {
  pcReboot = 0,      // the ADB tool's reboot
  pcHotReboot = 1,   // the system server stopped through busybox pkill under su
  pcBootloader = 2,  // the tool's reboot into the bootloader
  pcDownload = 3,    // "reboot download" under su
  pcRecovery = 4,    // the tool's reboot into recovery
  pcPowerOff = 5,    // "reboot -p" under su
  pcNone = 6,
};

class TUserInterface {
 public:
  virtual ~TUserInterface() = default;
  // Pops the power menu up and returns the chosen item (pcNone when
  // dismissed).
  virtual TPowerChoice ChoosePowerAction() = 0;
  // Shows the backup and restore dialog for the device Serial, modally.
  virtual void ShowBackupWindow(std::string_view Serial) = 0;
  // Shows the options dialog, modally.
  virtual void ShowOptionsDialog() = 0;
  // Shows a modal message box with one button; Flags are the icon flags of
  // the host's message boxes (0x40 information, 0x30 warning, 0x10 error).
  virtual void ShowMessageBox(std::string_view Title, std::string_view Text, uint32_t Flags) = 0;
  // Frees the windows made so far (the host unloads the plug-in).
  virtual void ReleaseWindows() = 0;
};

// The layer without windows: no choice, nothing shown, one log line each
// for the backup and options dialogs and a message box.
class THeadlessUserInterface final : public TUserInterface {
 public:
  TPowerChoice ChoosePowerAction() override;
  void ShowBackupWindow(std::string_view Serial) override;
  void ShowOptionsDialog() override;
  void ShowMessageBox(std::string_view Title, std::string_view Text, uint32_t Flags) override;
  void ReleaseWindows() override;
};

// The layer in use: the headless one until SetUserInterface.
TUserInterface& UserInterface();
// Replaces the layer (nullptr: the headless one again).
void SetUserInterface(std::unique_ptr<TUserInterface> Layer);

}  // namespace plugin
