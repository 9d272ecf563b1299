/*
 * Opens libsystemd at run time and fills a table of function pointers that is handed out only when
 * complete.
 */
#include "platform/sd_bus_library.h"

#include <dlfcn.h>

#include <optional>

namespace zivra::platform {
namespace {

std::optional<SdBusLibrary> load() {
  void* handle = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::nullopt;
  SdBusLibrary library;
  bool complete = true;
#define ZIVRA_SD_BUS_RESOLVE(name)                                                        \
  library.sd_bus_##name =                                                                  \
      reinterpret_cast<decltype(library.sd_bus_##name)>(dlsym(handle, "sd_bus_" #name));    \
  complete = complete && library.sd_bus_##name != nullptr;
  ZIVRA_SD_BUS_FUNCTIONS(ZIVRA_SD_BUS_RESOLVE)
#undef ZIVRA_SD_BUS_RESOLVE
  if (!complete) {
    dlclose(handle);
    return std::nullopt;
  }
  // The handle stays open, since the pointers in the table lead into the library.
  return library;
}

}  // namespace

const SdBusLibrary* sdBusLibrary() {
  // Initialised once even with concurrent callers; a failed load is kept too and not retried.
  static const std::optional<SdBusLibrary> library = load();
  return library ? &*library : nullptr;
}

}  // namespace zivra::platform
