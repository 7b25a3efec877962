// Application packages of the "[apps]" folder: the key under which a
// package's metadata is kept, the package name of a package file's path.
// Unit APKLib (static operations of TAPKClass).
#pragma once

#include <string>
#include <string_view>

namespace plugin {

class TAPKClass {
 public:
  // The cache key of the device path of a package file: the file's name
  // without ".apk" when its extension is exactly ".apk" (else the path as
  // it is), then without the installer's suffix when the key's last "-" is
  // its second-to-last byte ("com.example-1" gives "com.example";
  // "com.example-12" stays). The key holds no device serial.
  static std::string APKCacheKey(std::string_view Path);
};

}  // namespace plugin
