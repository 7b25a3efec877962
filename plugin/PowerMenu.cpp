/*
 * Works out the power menu's corner and size from plain numbers, without touching a widget.
 */
#include "plugin/PowerMenu.h"

#include <algorithm>

namespace plugin {

TMenuPoint RebootMenuPosition(int32_t ScreenWidth, int32_t ScreenHeight, int32_t MenuWidth,
                              int32_t MenuHeight) {
  return {ScreenWidth / 2 - MenuWidth, ScreenHeight / 2 - MenuHeight};
}

TMenuPoint RebootMenuSize(const int32_t (&Widths)[RebootMenuItemCount],
                          const int32_t (&Heights)[RebootMenuItemCount]) {
  TMenuPoint size;
  for (int32_t i = 0; i < RebootMenuItemCount; ++i) {
    size.X = std::max(size.X, Widths[i]);
    size.Y = std::max(size.Y, Heights[i]);
  }
  // Every row gets the tallest height: with five captions 20 high and one 24, Y is 24 * 6 = 144.
  size.Y *= RebootMenuItemCount;
  return size;
}

}  // namespace plugin
