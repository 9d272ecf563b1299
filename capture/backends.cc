#include "capture/backends.h"

#include <cstring>
#include <functional>
#include <memory>

#include "app/box.h"
#include "app/globals.h"
#include "app/request.h"
#include "capture/encode.h"
#include "capture/png.h"
#include "capture/scale.h"
#include "platform/capture_reader.h"
#include "platform/capture_tool.h"
#include "platform/input_signals.h"
#include "platform/worker_thread.h"

namespace zivra::capture {
namespace {

// Reads the display band by band and scales each band as it arrives, so the full-resolution
// frame is never held; output rows go to `sink`. False when anything failed.
bool readScaled(uint32_t displayID, int64_t width, int64_t height, const std::vector<uint32_t>& excluding,
                const Scaler::RowSink& sink) {
  std::unique_ptr<platform::ScreenReader> reader = platform::ScreenReader::open(displayID, excluding);
  if (!reader) return false;
  Scaler scaler(reader->width(), reader->height(), width, height);
  bool read = reader->read([&](const platform::PixelRows& band) { scaler.push(band, sink); });
  return read && scaler.finished();
}

// Runs `work` on a thread of its own and waits for its result up to kCompositorTimeoutSeconds.
// The work and everything it uses are owned by the thread, which may outlive the wait.
template <typename T>
std::optional<T> onWorker(std::function<std::optional<T>()> work) {
  // The box hands out copies, so it holds the result by shared pointer; null is a failure.
  auto box = std::make_shared<app::Box<std::shared_ptr<T>>>();
  std::optional<std::string> notStarted = platform::startDetachedThread([box, work = std::move(work)] {
    std::shared_ptr<T> outcome;
    try {
      if (std::optional<T> result = work()) outcome = std::make_shared<T>(std::move(*result));
    } catch (...) {
      // Out of memory: a failed capture like any other.
    }
    box->set(std::move(outcome));
  });
  if (notStarted) return std::nullopt;
  std::optional<std::shared_ptr<T>> outcome = app::waitFor(kCompositorTimeoutSeconds, *box);
  if (!outcome || !*outcome) return std::nullopt;
  // The worker let go of the result when it filled the box.
  return std::move(**outcome);
}

}  // namespace

bool compositorAvailable() { return platform::compositeCaptureAvailable(); }

std::optional<Image> captureWithCompositor(uint32_t displayID, int64_t width, int64_t height,
                                           const std::vector<uint32_t>& excluding) {
  return onWorker<Image>([=]() -> std::optional<Image> {
    std::optional<Image> image = makeImage(width, height);
    if (!image) return std::nullopt;
    auto keep = [&image](int64_t y, const uint8_t* row) { std::memcpy(image->row(y), row, image->stride()); };
    if (!readScaled(displayID, width, height, excluding, keep)) return std::nullopt;
    return image;
  });
}

std::optional<std::vector<uint8_t>> captureFileWithCompositor(uint32_t displayID, int64_t width,
                                                              int64_t height,
                                                              const std::vector<uint32_t>& excluding,
                                                              FileRequest file) {
  return onWorker<std::vector<uint8_t>>([=]() -> std::optional<std::vector<uint8_t>> {
    if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) return std::nullopt;
    FileEncoder encoder(width, height, file.png, file.quality);
    bool written = true;
    auto write = [&](int64_t, const uint8_t* row) { written = encoder.writeRow(row) && written; };
    if (!readScaled(displayID, width, height, excluding, write) || !written) return std::nullopt;
    return encoder.finish();
  });
}

std::string shotFileName(int64_t pid, uint64_t millisecondsSince1970) {
  return "zivra-shot-" + std::to_string(pid) + "-" + std::to_string(millisecondsSince1970) + ".png";
}

namespace {

// The tool's picture; the temporary file is gone when this returns, whatever happened.
std::optional<Image> runScreenshotTool(int64_t index, bool* stopped) {
  // Stop requests are held back from before the file exists until it is gone again: one that
  // came while the file was being made, or while the picture was read, would otherwise end the
  // run with the file left behind.
  platform::StopSignals stops;
  std::optional<Image> image;
  {
    std::string path = platform::temporaryDirectory() + "/" +
                       shotFileName(platform::processId(), platform::millisecondsSince1970());
    if (std::optional<platform::OwnedFile> file = platform::OwnedFile::create(path)) {
      std::string tool = platform::executableDirectory() + "/" + kScreenshotToolName;
      std::optional<int> status = platform::runAndWait(
          tool, {"-x", "-D", std::to_string(index + 1), "-t", "png", path}, stopped);
      if (status == 0) image = readPng(path);
    }
  }
  if (stops.takePending()) *stopped = true;
  return image;
}

}  // namespace

std::optional<Image> captureWithScreencapture(int64_t index) {
  bool stopped = false;
  std::optional<Image> image = runScreenshotTool(index, &stopped);
  // Stopped while the tool ran: the file is removed, so the run can end as input ends on a stop.
  if (stopped) app::fail("interrupted", Json{{"op", app::op}});
  return image;
}

std::optional<Shot> captureDisplay(const displays::Display& display, int64_t width, int64_t height,
                                   const std::vector<uint32_t>& excluding, std::optional<FileRequest> file) {
  if (compositorAvailable()) {
    if (file) {
      if (auto bytes = captureFileWithCompositor(display.id, width, height, excluding, *file)) {
        return Shot{std::nullopt, std::move(bytes)};
      }
    } else if (auto image = captureWithCompositor(display.id, width, height, excluding)) {
      return Shot{std::move(image), std::nullopt};
    }
  }
  if (auto image = captureWithScreencapture(display.index)) return Shot{std::move(image), std::nullopt};
  return std::nullopt;
}

}  // namespace zivra::capture
