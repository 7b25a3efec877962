// The plug-in's shared state: its settings and their ini section, the one
// process-wide lock of its shared lists, the devices' display names and the
// bookmarks, and each host thread's ADB client. Include this header; the
// roles live in the headers below.
#pragma once

#include "plugin/DeviceLists.h"     // TDeviceRename, TDeviceBookmarks
#include "plugin/SharedSettings.h"  // TPluginSettings, LoadSettings, SaveSettings, SharedLock
#include "plugin/ThreadClients.h"   // ThreadAdbClient
