#include "platform/platform.h"

#include "platform/x11/x11_platform.h"

namespace zivra::platform {

std::unique_ptr<Platform> choosePlatform() { return std::make_unique<x11::X11Platform>(); }

}  // namespace zivra::platform
