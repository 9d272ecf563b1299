#include "frames/screen_grab.h"

#include "apps/windows.h"
#include "capture/backends.h"
#include "capture/shot_size.h"

namespace zivra::frames {
namespace {

// The display a default screenshot shows: the main one, as zivra's "displays" names it.
displays::Display mainDisplayNow(platform::Platform& platform) { return displays::readDesktop(platform).displays.main(); }

bool sameDisplay(const displays::Display& a, const displays::Display& b) {
  return a.id == b.id && a.bounds == b.bounds && a.pixelWidth == b.pixelWidth && a.pixelHeight == b.pixelHeight;
}

}  // namespace

ScreenGrabber::ScreenGrabber(platform::Platform& platform, int64_t maxLongSide, std::vector<std::string> excludeApps)
    : platform_(platform), maxLongSide_(maxLongSide), excludeApps_(std::move(excludeApps)) {}

ScreenGrabber::~ScreenGrabber() = default;

std::optional<Grabbed> ScreenGrabber::grab() {
  // One round trip a frame keeps up with a change of resolution or of the main monitor.
  displays::Display now = mainDisplayNow(platform_);
  if (!sameDisplay(now, display_)) stale_ = true;
  if (stale_ || !reader_) {
    reader_.reset();
    display_ = now;
    std::vector<uint32_t> excluded = apps::windowIdsOfApps(platform_, excludeApps_);
    reader_ = platform_.openScreenReader(display_.id, excluded, std::nullopt);
    stale_ = false;
  }
  if (!reader_) return std::nullopt;
  capture::ShotSize size = capture::shotSize(display_, static_cast<double>(maxLongSide_));
  std::optional<capture::Image> image = capture::makeImage(size.width, size.height);
  if (!image || !capture::readScaledInto(*reader_, *image)) {
    reader_.reset();
    return std::nullopt;
  }
  return Grabbed{display_.bounds, std::move(*image)};
}

}  // namespace zivra::frames
