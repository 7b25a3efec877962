// The power menu's items and where it pops up, apart from its widgets (the
// GTK menu is TRebootMenuForm of plugin/GtkDialogs.h). Unit RebootMenu.
#pragma once

#include <cstdint>
#include <string_view>

#include "plugin/UserInterface.h"

namespace plugin {

// One item of the menu: its name, caption and tag (the choice it gives).
struct TRebootMenuItem {
  std::string_view Name;
  std::string_view Caption;
  TPowerChoice Tag;
};

// The items in the menu's order; the first is the default item.
inline constexpr TRebootMenuItem RebootMenuItems[] = {
    {"RebootItem", "Reboot", pcReboot},
    {"HotBootItem", "Hot Reboot", pcHotReboot},
    {"BootloaderItem", "Bootloader", pcBootloader},
    {"DownloadItem", "Download", pcDownload},
    {"RecoveryItem", "Recovery", pcRecovery},
    {"PowerOffItem", "Power Off", pcPowerOff},
};
constexpr int32_t RebootMenuItemCount = sizeof(RebootMenuItems) / sizeof(RebootMenuItems[0]);

struct TMenuPoint {
  int32_t X = 0;
  int32_t Y = 0;
};
// The menu's top-left corner: half the screen's width less MenuWidth, half
// its height less MenuHeight.
TMenuPoint RebootMenuPosition(int32_t ScreenWidth, int32_t ScreenHeight, int32_t MenuWidth,
                              int32_t MenuHeight);
// MeasureRebootMenu's sums: Width the largest caption width, Height the
// largest caption height times the number of items.
TMenuPoint RebootMenuSize(const int32_t (&Widths)[RebootMenuItemCount],
                          const int32_t (&Heights)[RebootMenuItemCount]);

}  // namespace plugin
