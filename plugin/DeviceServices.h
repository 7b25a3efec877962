// The device's external-storage folder, asked once per device and kept for
// the process. Part of ADBLib; the device services themselves are methods
// of TADBClass (plugin/ADBLib.h, implemented in plugin/DeviceServices.cpp).
//
// Threads: any thread; the map is used under its own lock, and the device
// is asked outside it.
#pragma once

#include <string>
#include <string_view>

namespace plugin {

class TADBClass;

// A device file name no one can guess: Folder, 16 upper-case hexadecimal
// digits from the kernel's generator, then Suffix.
std::string DeviceTempName(std::string_view Folder, std::string_view Suffix);

// The folder used when a device does not tell its external storage.
inline constexpr std::string_view DefaultExternalStorage = "/mnt/sdcard/";

class TADBSDCardCacheClass {
 public:
  // The external-storage folder of the device Serial, ending in "/": the
  // kept answer, or the device's "echo $EXTERNAL_STORAGE" through Client
  // (which is switched to Serial) or a client of its own. Only a non-empty
  // answer of an accepted command is kept; otherwise DefaultExternalStorage
  // is returned and the device is asked again next time.
  static std::string GetExternalStorage(const std::string& Serial, TADBClass* Client = nullptr);
  // Forgets every kept answer (tests).
  static void Clear();
};

}  // namespace plugin
