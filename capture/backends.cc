#include "capture/backends.h"

#include <cstring>
#include <memory>
#include <thread>

#include "app/box.h"
#include "capture/png.h"
#include "capture/scale.h"
#include "platform/capture_reader.h"
#include "platform/capture_tool.h"

namespace zivra::capture {
namespace {

// The worker's outcome: the picture, or null when the capture failed. Shared because the box
// hands out copies; the worker lets go of the picture once it is in the box.
using Outcome = std::shared_ptr<Image>;

// Reads the display band by band and scales each band as it arrives, so the full-resolution
// frame is never held.
std::optional<Image> readScaled(uint32_t displayID, int64_t width, int64_t height,
                                const std::vector<uint32_t>& excluding) {
  std::unique_ptr<platform::ScreenReader> reader = platform::ScreenReader::open(displayID, excluding);
  if (!reader) return std::nullopt;
  std::optional<Image> image = makeImage(width, height);
  if (!image) return std::nullopt;
  Scaler scaler(reader->width(), reader->height(), width, height);
  const Scaler::RowSink keep = [&image](int64_t y, const uint8_t* row) {
    std::memcpy(image->row(y), row, image->stride());
  };
  bool read = reader->read([&](const platform::PixelRows& band) { scaler.push(band, keep); });
  if (!read || !scaler.finished()) return std::nullopt;
  return image;
}

}  // namespace

bool compositorAvailable() { return platform::compositeCaptureAvailable(); }

std::optional<Image> captureWithCompositor(uint32_t displayID, int64_t width, int64_t height,
                                           const std::vector<uint32_t>& excluding) {
  auto box = std::make_shared<app::Box<Outcome>>();
  try {
    std::thread([box, displayID, width, height, excluding] {
      Outcome outcome;
      try {
        if (std::optional<Image> image = readScaled(displayID, width, height, excluding)) {
          outcome = std::make_shared<Image>(std::move(*image));
        }
      } catch (...) {
        // Out of memory: a failed capture like any other.
      }
      box->set(std::move(outcome));
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;  // no thread could be started
  }
  std::optional<Outcome> outcome = app::waitFor(kCompositorTimeoutSeconds, *box);
  if (!outcome || !*outcome) return std::nullopt;
  return std::move(**outcome);
}

std::string shotFileName(int64_t pid, uint64_t millisecondsSince1970) {
  return "zivra-shot-" + std::to_string(pid) + "-" + std::to_string(millisecondsSince1970) + ".png";
}

std::optional<Image> captureWithScreencapture(int64_t index) {
  std::string path = platform::temporaryDirectory() + "/" +
                     shotFileName(platform::processId(), platform::millisecondsSince1970());
  std::optional<platform::OwnedFile> file = platform::OwnedFile::create(path);
  if (!file) return std::nullopt;
  std::string tool = platform::executableDirectory() + "/" + kScreenshotToolName;
  std::optional<int> status =
      platform::runAndWait(tool, {"-x", "-D", std::to_string(index + 1), "-t", "png", path});
  if (status != 0) return std::nullopt;
  return readPng(path);
}

std::optional<Image> captureDisplay(const displays::Display& display, int64_t width, int64_t height,
                                    const std::vector<uint32_t>& excluding) {
  if (compositorAvailable()) {
    if (std::optional<Image> image = captureWithCompositor(display.id, width, height, excluding)) {
      return image;
    }
  }
  return captureWithScreencapture(display.index);
}

}  // namespace zivra::capture
