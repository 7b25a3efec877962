/*
 * Keeps one process-wide layer that is never null, so UserInterface can hand out a reference
 * without a check; until another is installed, dialogs and messages become log lines.
 */
#include "plugin/UserInterface.h"

#include <string>

#include "plugin/ADBLib.h"

namespace plugin {

namespace {

std::unique_ptr<TUserInterface>& Layer() {
  static std::unique_ptr<TUserInterface> layer = std::make_unique<THeadlessUserInterface>();
  return layer;
}

}  // namespace

TPowerChoice THeadlessUserInterface::ChoosePowerAction() {
  return pcNone;
}

void THeadlessUserInterface::ShowBackupWindow(std::string_view Serial) {
  ADBLog("No window system: the backup dialog of " + std::string(Serial) + " is not shown");
}

void THeadlessUserInterface::ShowOptionsDialog() {
  ADBLog("No window system: the options dialog is not shown");
}

void THeadlessUserInterface::ShowMessageBox(std::string_view Title, std::string_view Text,
                                            uint32_t Flags) {
  (void)Flags;
  ADBLog("No window system: message \"" + std::string(Title) + "\": " + std::string(Text));
}

void THeadlessUserInterface::ReleaseWindows() {}

TUserInterface& UserInterface() {
  return *Layer();
}

void SetUserInterface(std::unique_ptr<TUserInterface> NewLayer) {
  // The old layer is destroyed here, so a reference got earlier from UserInterface must not be
  // used afterwards; null is swapped for a headless layer to keep Layer filled.
  Layer() = NewLayer ? std::move(NewLayer) : std::make_unique<THeadlessUserInterface>();
}

}  // namespace plugin
