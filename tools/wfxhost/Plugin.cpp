#include "tools/wfxhost/Plugin.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "tools/wfxhost/Callbacks.h"

namespace wfxhost {
namespace {

// Looks Name up in the library itself: dlsym also searches the libraries it
// depends on, whose symbols are not the plug-in's exports.
void* OwnSymbol(void* Handle, const char* Name) {
  void* symbol = dlsym(Handle, Name);
  if (symbol == nullptr) return nullptr;
  struct link_map* map = nullptr;
  Dl_info info;
  if (dlinfo(Handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return symbol;
  if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return symbol;
  return strcmp(info.dli_fname, map->l_name) == 0 ? symbol : nullptr;
}

// The entry points as the plug-in exports them, once TimeCalls put the
// timed forms in their place.
#define WFXHOST_REAL_ENTRY(name) wfx::T##name Real##name = nullptr;
WFXHOST_ENTRY_POINTS(WFXHOST_REAL_ENTRY)
#undef WFXHOST_REAL_ENTRY

// The timed form of the entry point in *Slot.
template <auto Slot>
struct TTimedEntry;
template <class R, class... A, R (**Slot)(A...)>
struct TTimedEntry<Slot> {
  static R Call(A... Args) {
    struct TStopwatch {
      std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
      ~TStopwatch() {
        AddCallTime(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - Start)
                        .count());
      }
    } stopwatch;
    return (*Slot)(Args...);
  }
};

}  // namespace

void Plugin::TimeCalls() {
#define WFXHOST_TIME_ENTRY(name)                  \
  if (name != nullptr && Real##name == nullptr) { \
    Real##name = name;                            \
    name = &TTimedEntry<&Real##name>::Call;       \
  }
  WFXHOST_ENTRY_POINTS(WFXHOST_TIME_ENTRY)
#undef WFXHOST_TIME_ENTRY
}

std::unique_ptr<Plugin> Plugin::Load(const std::string& Path, std::string& Error) {
  // A name without a slash would be searched on the library path; the host
  // loads the file it was given.
  std::string file = Path.find('/') == std::string::npos ? "./" + Path : Path;
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* message = dlerror();
    Error = message != nullptr ? message : "cannot load " + Path;
    return nullptr;
  }
  std::unique_ptr<Plugin> plugin(new Plugin());
  plugin->Handle_ = handle;
  plugin->Path_ = Path;
#define WFXHOST_RESOLVE_ENTRY(name) \
  plugin->name = reinterpret_cast<wfx::T##name>(OwnSymbol(handle, #name));
  WFXHOST_ENTRY_POINTS(WFXHOST_RESOLVE_ENTRY)
#undef WFXHOST_RESOLVE_ENTRY
  return plugin;
}

Plugin::~Plugin() {
  if (Handle_ != nullptr) dlclose(Handle_);
}

std::vector<std::string> Plugin::ExportedNames() const {
  std::vector<std::string> names;
#define WFXHOST_LIST_ENTRY(name) \
  if (name != nullptr) names.push_back(#name);
  WFXHOST_ENTRY_POINTS(WFXHOST_LIST_ENTRY)
#undef WFXHOST_LIST_ENTRY
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace wfxhost
