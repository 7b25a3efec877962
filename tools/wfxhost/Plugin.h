// A plug-in loaded with dlopen and the entry points it exports, each null when
// the plug-in does not export it. Part of the wfxhost tool.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/wfxhost/WfxInterface.h"

namespace wfxhost {

// Every entry point the host knows, as X(name).
// clang-format off
#define WFXHOST_ENTRY_POINTS(X)      \
  X(FsInit)                          \
  X(FsInitW)                         \
  X(FsFindFirst)                     \
  X(FsFindFirstW)                    \
  X(FsFindNext)                      \
  X(FsFindNextW)                     \
  X(FsFindClose)                     \
  X(FsMkDir)                         \
  X(FsMkDirW)                        \
  X(FsExecuteFile)                   \
  X(FsExecuteFileW)                  \
  X(FsRenMovFile)                    \
  X(FsRenMovFileW)                   \
  X(FsGetFile)                       \
  X(FsGetFileW)                      \
  X(FsPutFile)                       \
  X(FsPutFileW)                      \
  X(FsDeleteFile)                    \
  X(FsDeleteFileW)                   \
  X(FsRemoveDir)                     \
  X(FsRemoveDirW)                    \
  X(FsDisconnect)                    \
  X(FsDisconnectW)                   \
  X(FsSetAttr)                       \
  X(FsSetAttrW)                      \
  X(FsSetTime)                       \
  X(FsSetTimeW)                      \
  X(FsStatusInfo)                    \
  X(FsStatusInfoW)                   \
  X(FsGetDefRootName)                \
  X(FsExtractCustomIcon)             \
  X(FsExtractCustomIconW)            \
  X(FsSetDefaultParams)              \
  X(FsGetPreviewBitmap)              \
  X(FsGetPreviewBitmapW)             \
  X(FsLinksToLocalFiles)             \
  X(FsGetLocalName)                  \
  X(FsGetLocalNameW)                 \
  X(FsGetBackgroundFlags)            \
  X(FsContentGetSupportedField)      \
  X(FsContentGetValue)               \
  X(FsContentGetValueW)              \
  X(FsContentStopGetValue)           \
  X(FsContentStopGetValueW)          \
  X(FsContentGetDefaultSortOrder)    \
  X(FsContentPluginUnloading)        \
  X(FsContentGetSupportedFieldFlags) \
  X(FsContentSetValue)               \
  X(FsContentSetValueW)              \
  X(FsContentGetDefaultView)         \
  X(FsContentGetDefaultViewW)
// clang-format on

class Plugin {
 public:
  // Loads the library at Path and looks up every known entry point. Returns
  // null with Error (the loader's message) when it cannot be loaded.
  static std::unique_ptr<Plugin> Load(const std::string& Path, std::string& Error);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // From now on every call through the entry points below adds its wall
  // time (monotonic clock) to the calling thread's call time (AddCallTime).
  // Call once, before any thread calls the plug-in.
  void TimeCalls();

  // Names of the known entry points that the plug-in exports, sorted.
  std::vector<std::string> ExportedNames() const;
  const std::string& Path() const { return Path_; }

#define WFXHOST_DECLARE_ENTRY(name) wfx::T##name name = nullptr;
  WFXHOST_ENTRY_POINTS(WFXHOST_DECLARE_ENTRY)
#undef WFXHOST_DECLARE_ENTRY

 private:
  Plugin() = default;
  void* Handle_ = nullptr;
  std::string Path_;
};

}  // namespace wfxhost
