#include "capture/backends.h"

#include <cmath>
#include <cstring>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>

#include "base/box.h"
#include "capture/encode.h"
#include "capture/png.h"
#include "capture/row_relay.h"
#include "capture/scale.h"
#include "platform/capture_reader.h"
#include "platform/capture_tool.h"
#include "platform/input_signals.h"
#include "platform/worker_thread.h"

namespace zivra::capture {
namespace {

// Scaled rows waiting for the encoder: enough for a JPEG row of blocks (16 rows at 4:2:0) to
// be encoded while the next one is scaled, few enough to add little memory.
constexpr size_t kRelayRows = 32;
constexpr size_t kRelayBatch = 16;

// Reads the reader's monitor band by band and scales each band as it arrives, so the
// full-resolution frame is never held; output rows go to `sink`. False when anything failed.
bool scaleRows(platform::ScreenReader& reader, int64_t width, int64_t height, const Scaler::RowSink& sink,
               const Scaler::RowTarget& target) {
  Scaler scaler(reader.width(), reader.height(), width, height);
  bool read = reader.read([&](const platform::PixelRows& band) { scaler.push(band, sink, target); });
  return read && scaler.finished();
}

// scaleRows on a reader of its own for the display (or its part `within`).
bool readScaled(platform::Platform& platform, uint32_t displayID, int64_t width, int64_t height,
                const std::vector<uint32_t>& excluding, const std::optional<Rect>& within,
                const Scaler::RowSink& sink, const Scaler::RowTarget& target = nullptr) {
  std::unique_ptr<platform::ScreenReader> reader = platform.openScreenReader(displayID, excluding, within);
  return reader && scaleRows(*reader, width, height, sink, target);
}

}  // namespace

bool readScaledInto(platform::ScreenReader& reader, Image& image) {
  return scaleRows(
      reader, image.width, image.height, [](int64_t, const uint8_t*) {},
      [&image](int64_t y) { return image.row(y); });
}

std::optional<Image> captureWithCompositor(platform::Platform& platform, uint32_t displayID, int64_t width,
                                           int64_t height, const std::vector<uint32_t>& excluding,
                                           const std::optional<Rect>& within) {
  // The worker may outlive the wait; the platform lives as long as the process.
  platform::Platform* reading = &platform;
  StagedResult<Image> result = runStaged<Image>(
      [=](std::atomic<CaptureStage>&) -> StagedResult<Image> {
        std::optional<Image> image = makeImage(width, height);
        if (!image) return CaptureStage::kPixels;
        std::unique_ptr<platform::ScreenReader> reader = reading->openScreenReader(displayID, excluding, within);
        if (!reader || !readScaledInto(*reader, *image)) return CaptureStage::kPixels;
        return std::move(*image);
      },
      kCompositorTimeoutSeconds);
  if (Image* image = std::get_if<Image>(&result)) return std::move(*image);
  return std::nullopt;
}

StagedResult<std::vector<uint8_t>> captureFileWithCompositor(platform::Platform& platform, uint32_t displayID,
                                                             int64_t width,
                                                             int64_t height,
                                                             const std::vector<uint32_t>& excluding,
                                                             FileRequest file,
                                                             const std::optional<Rect>& within) {
  using Bytes = std::vector<uint8_t>;
  if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) {
    return CaptureStage::kPixels;
  }
  const auto deadline = RowRelay::Clock::now() + std::chrono::duration_cast<RowRelay::Clock::duration>(
                                                     std::chrono::duration<double>(kCompositorTimeoutSeconds));
  // A worker reads and scales, this thread encodes the rows it hands over. Both own the relay
  // and the box: the worker may outlive the wait.
  auto relay = std::make_shared<RowRelay>(static_cast<size_t>(width) * kBytesPerPixel, kRelayRows, kRelayBatch);
  auto read = std::make_shared<Box<bool>>();
  // The worker may outlive the wait; the platform lives as long as the process.
  platform::Platform* reading = &platform;
  std::optional<std::string> notStarted = platform::startDetachedThread([=] {
    bool delivered = false;
    try {
      // Rows are scaled straight into the relay's slots.
      delivered = readScaled(
          *reading, displayID, width, height, excluding, within, [&relay](int64_t, const uint8_t*) { relay->commit(); },
          [&relay](int64_t) { return relay->claim(); });
    } catch (...) {
      // Out of memory while reading.
    }
    relay->close();
    read->set(delivered);
  });
  if (notStarted) return CaptureStage::kPixels;
  // The stage is the encoder's except while it waits for rows. Either way the worker is told to
  // stop handing rows over when the encoder gives up.
  struct QuitOnExit {
    RowRelay& relay;
    ~QuitOnExit() { relay.quit(); }
  } quitOnExit{*relay};
  try {
    FileEncoder encoder(width, height, file.png, file.quality);
    for (;;) {
      RowRelay::Taken taken = relay->take(deadline);
      if (taken.timedOut) return CaptureStage::kPixels;
      if (taken.row == nullptr) break;
      if (!encoder.writeRow(taken.row) || RowRelay::Clock::now() >= deadline) return CaptureStage::kEncoding;
    }
    // Every row was handed over: the worker only has to say whether all of them were read.
    const double remaining = std::chrono::duration<double>(deadline - RowRelay::Clock::now()).count();
    std::optional<bool> delivered = waitFor(remaining, *read);
    if (!delivered || !*delivered) return CaptureStage::kPixels;
    if (std::optional<Bytes> bytes = encoder.finish()) return std::move(*bytes);
  } catch (const std::bad_alloc&) {
    // Out of memory while encoding.
  }
  return CaptureStage::kEncoding;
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

// The tool pictures the whole display, its top-left pixel at the display's origin.
std::optional<Image> cropToPart(const Image& image, const displays::Display& display, const Rect& part) {
  return crop(image, std::llround(part.minX() - display.bounds.minX()), std::llround(part.minY() - display.bounds.minY()),
              std::llround(part.width), std::llround(part.height));
}

}  // namespace

std::optional<Image> captureWithScreencapture(int64_t index, bool* stopped) {
  // Stopped while the tool ran: the file is removed, so the run can end as input ends on a stop.
  return runScreenshotTool(index, stopped);
}

std::optional<Shot> captureDisplayWith(const BackEnds& backEnds, const displays::Display& display,
                                       const std::optional<Rect>& part, int64_t width, int64_t height,
                                       const std::vector<uint32_t>& excluding,
                                       std::optional<FileRequest> file) {
  if (backEnds.compositorAvailable()) {
    if (file) {
      StagedResult<std::vector<uint8_t>> bytes =
          backEnds.compositorFile(display.id, width, height, excluding, *file, part);
      if (auto* made = std::get_if<std::vector<uint8_t>>(&bytes)) {
        return Shot{std::nullopt, std::move(*made)};
      }
      // The pixels were there: the tool would only add the windows that were to be left out.
      if (std::get<CaptureStage>(bytes) == CaptureStage::kEncoding) return std::nullopt;
    } else if (auto image = backEnds.compositorImage(display.id, width, height, excluding, part)) {
      return Shot{std::move(image), std::nullopt};
    }
    // The tool cannot leave windows out: with some to hide, its picture would show them.
    if (!excluding.empty()) return std::nullopt;
  }
  std::optional<Image> image = backEnds.tool(display.index);
  if (image && part) image = cropToPart(*image, display, *part);
  if (image) return Shot{std::move(image), std::nullopt};
  return std::nullopt;
}

std::optional<Shot> captureDisplay(platform::Platform& platform, const displays::Display& display,
                                   const std::optional<Rect>& part, int64_t width, int64_t height,
                                   const std::vector<uint32_t>& excluding, std::optional<FileRequest> file,
                                   bool* stopped) {
  const BackEnds system{
      [&platform] { return platform.screenReaderAvailable(); },
      [&platform](uint32_t displayID, int64_t w, int64_t h, const std::vector<uint32_t>& excluded,
                  const std::optional<Rect>& within) {
        return captureWithCompositor(platform, displayID, w, h, excluded, within);
      },
      [&platform](uint32_t displayID, int64_t w, int64_t h, const std::vector<uint32_t>& excluded, FileRequest request,
                  const std::optional<Rect>& within) {
        return captureFileWithCompositor(platform, displayID, w, h, excluded, request, within);
      },
      [stopped](int64_t index) { return captureWithScreencapture(index, stopped); }};
  return captureDisplayWith(system, display, part, width, height, excluding, file);
}

}  // namespace zivra::capture
