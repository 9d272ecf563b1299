/*
 * Holds back a capture until the picture has stopped changing, or a time limit passes.
 * waitUntilStill polls small grayscale thumbnails of the display, or of the requested region, and
 * compares each with the one before it. tinyFrame makes a thumbnail, with its height from
 * thumbnailHeight and its bytes from grayPixels, and stillBetween judges a pair. The wait reports
 * nothing: it returns the same way whether the picture settled, time ran out or a thumbnail could
 * not be made.
 */
#include "capture/stillness.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "apps/windows.h"
#include "capture/backends.h"
#include "capture/pipeline.h"
#include "capture/region.h"

namespace zivra::capture {

// Keeps the aspect ratio at kThumbnailWidth across. A width below 1 is taken as 1, which avoids
// dividing by zero, and a height of 0 still gives one row.
int64_t thumbnailHeight(int64_t width, int64_t height) {
  double across = static_cast<double>(std::max<int64_t>(width, 1));
  double down = static_cast<double>(height) * static_cast<double>(kThumbnailWidth) / across;
  return static_cast<int64_t>(std::max(std::round(down), 1.0));
}

int64_t thumbnailHeight(const displays::Display& display) {
  return thumbnailHeight(display.pixelWidth, display.pixelHeight);
}

std::vector<uint8_t> grayPixels(const Image& image) {
  std::vector<uint8_t> gray(static_cast<size_t>(image.width * image.height));
  uint8_t* out = gray.data();
  for (int64_t y = 0; y < image.height; ++y) {
    const uint8_t* p = image.row(y);
    // The weights add up to 1000, so white gives (255000 + 500) / 1000 = 255 and the result always
    // fits a byte.
    for (int64_t x = 0; x < image.width; ++x, p += kBytesPerPixel) {
      // Weights in thousandths; +500 rounds.
      *out++ = static_cast<uint8_t>((114 * p[0] + 587 * p[1] + 299 * p[2] + 500) / 1000);
    }
  }
  return gray;
}

// A pixel counts as changed only when it differs by more than kPixelThreshold. The last comparison
// is strict, so two empty frames are not still (0 < 0 is false).
bool stillBetween(const std::vector<uint8_t>& previous, const std::vector<uint8_t>& current) {
  if (previous.size() != current.size()) return false;
  int64_t changed = 0;
  for (size_t i = 0; i < current.size(); ++i) {
    changed += std::abs(int{current[i]} - int{previous[i]}) > kPixelThreshold;
  }
  return changed * kStillRatio < static_cast<int64_t>(current.size());
}

std::optional<std::vector<uint8_t>> tinyFrame(platform::Platform& platform, const displays::Display& display,
                                              const std::vector<uint32_t>& excluding,
                                              const std::optional<Rect>& part) {
  if (!platform.screenReaderAvailable()) return std::nullopt;
  // Only the ratio of the part's sides matters here, so its units need not be pixels.
  const int64_t height = part ? thumbnailHeight(std::llround(part->width), std::llround(part->height))
                              : thumbnailHeight(display);
  std::optional<Image> image = captureWithCompositor(platform, display.id, kThumbnailWidth, height, excluding, part);
  if (!image) return std::nullopt;
  return grayPixels(*image);
}

void waitUntilStill(displays::Desktop& desktop, const Json* options, double maxSeconds) {
  // Written as a negation so that NaN returns too.
  if (!(maxSeconds > 0)) return;
  if (options == nullptr) return;
  const displays::Display display = captureDisplayChoice(desktop, options);
  const CaptureOptions read = readCaptureOptions(*options);
  // A region off the display leaves nothing to watch; the capture then fails.
  const std::optional<Rect> shown = shownArea(read, display);
  if (!shown) return;
  // Without a requested region the part stays empty, and tinyFrame then takes its proportions from
  // the display's pixel size.
  const std::optional<Rect> part = read.region.given() ? shown : std::nullopt;
  std::vector<uint32_t> excluding = read.excluded;
  const std::vector<uint32_t> appWindows = apps::windowIdsOfApps(desktop.platform, read.excludedApps);
  excluding.insert(excluding.end(), appWindows.begin(), appWindows.end());
  std::optional<std::vector<uint8_t>> previous = tinyFrame(desktop.platform, display, excluding, part);
  if (!previous) return;
  using Clock = std::chrono::steady_clock;
  // The clock starts after the first thumbnail, so making that one uses up none of maxSeconds.
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(maxSeconds));
  // Checked only before each sleep, so the wait can overrun by one poll and one thumbnail.
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::duration<double>(kPollSeconds));
    std::optional<std::vector<uint8_t>> current = tinyFrame(desktop.platform, display, excluding, part);
    // A failed thumbnail or a display whose size changed ends the wait.
    if (!current || current->size() != previous->size()) return;
    if (stillBetween(*previous, *current)) return;
    // Moving the baseline on means that still is judged between neighbouring polls, not against
    // the first frame.
    previous = std::move(current);
  }
}

}  // namespace zivra::capture
