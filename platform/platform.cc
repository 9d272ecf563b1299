#include "platform/platform.h"

#include <dlfcn.h>

#include "platform/capture_tool.h"
#include "platform/files.h"
#include "platform/x11/x11_platform.h"

namespace zivra::platform {
namespace {

// The module holding the wlroots platform, beside the helper. Loading it only when a run is to
// drive a Wayland compositor keeps libwayland-client (and what it needs) out of every X11 run.
constexpr const char* kWlrootsModule = "zivra-wlroots.so";
constexpr const char* kWlrootsEntry = "zivra_wlroots_platform";

using WlrootsEntry = Platform* (*)(const char*) noexcept;

// The wlroots platform from the module; none when the module or its entry is missing. The module
// stays loaded for the rest of the run: the platform and the threads it serves use its code.
std::unique_ptr<Platform> loadWlrootsPlatform() {
  const std::string directory = executableDirectory();
  if (directory.empty()) return nullptr;
  const std::string path = directory + "/" + kWlrootsModule;
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return nullptr;
  auto entry = reinterpret_cast<WlrootsEntry>(dlsym(module, kWlrootsEntry));
  if (entry == nullptr) return nullptr;
  return std::unique_ptr<Platform>(entry(nullptr));
}

enum class Choice { kX11, kWlroots };

Choice chooseKind() {
  std::optional<std::string> asked = environmentValue("ZIVRA_PLATFORM");
  if (asked == "x11") return Choice::kX11;
  if (asked == "wlroots") return Choice::kWlroots;
  auto set = [](const char* name) {
    std::optional<std::string> value = environmentValue(name);
    return value && !value->empty();
  };
  if (set("DISPLAY")) return Choice::kX11;
  if (set("WAYLAND_DISPLAY")) return Choice::kWlroots;
  return Choice::kX11;
}

}  // namespace

std::unique_ptr<Platform> choosePlatform() {
  if (chooseKind() == Choice::kWlroots) {
    if (std::unique_ptr<Platform> wlroots = loadWlrootsPlatform()) return wlroots;
    // A broken installation: nothing is reached, as without any display.
    return std::make_unique<x11::X11Platform>(x11::X11Platform::kUnreachable);
  }
  return std::make_unique<x11::X11Platform>();
}

}  // namespace zivra::platform
