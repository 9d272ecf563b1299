#include "capture/backends.h"

#include <cmath>
#include <cstring>
#include <atomic>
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

namespace zivra::capture {
namespace {

// Reads the display band by band and scales each band as it arrives, so the full-resolution
// frame is never held; output rows go to `sink`. False when anything failed.
bool readScaled(uint32_t displayID, int64_t width, int64_t height, const std::vector<uint32_t>& excluding,
                const std::optional<Rect>& within, const Scaler::RowSink& sink) {
  std::unique_ptr<platform::ScreenReader> reader = platform::ScreenReader::open(displayID, excluding, within);
  if (!reader) return false;
  Scaler scaler(reader->width(), reader->height(), width, height);
  bool read = reader->read([&](const platform::PixelRows& band) { scaler.push(band, sink); });
  return read && scaler.finished();
}

}  // namespace

bool compositorAvailable() { return platform::compositeCaptureAvailable(); }

std::optional<Image> captureWithCompositor(uint32_t displayID, int64_t width, int64_t height,
                                           const std::vector<uint32_t>& excluding,
                                           const std::optional<Rect>& within) {
  StagedResult<Image> result = runStaged<Image>(
      [=](std::atomic<CaptureStage>&) -> StagedResult<Image> {
        std::optional<Image> image = makeImage(width, height);
        if (!image) return CaptureStage::kPixels;
        auto keep = [&image](int64_t y, const uint8_t* row) {
          std::memcpy(image->row(y), row, image->stride());
        };
        if (!readScaled(displayID, width, height, excluding, within, keep)) return CaptureStage::kPixels;
        return std::move(*image);
      },
      kCompositorTimeoutSeconds);
  if (Image* image = std::get_if<Image>(&result)) return std::move(*image);
  return std::nullopt;
}

StagedResult<std::vector<uint8_t>> captureFileWithCompositor(uint32_t displayID, int64_t width,
                                                             int64_t height,
                                                             const std::vector<uint32_t>& excluding,
                                                             FileRequest file,
                                                             const std::optional<Rect>& within) {
  using Bytes = std::vector<uint8_t>;
  return runStaged<Bytes>(
      [=](std::atomic<CaptureStage>& stage) -> StagedResult<Bytes> {
        if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) {
          return CaptureStage::kPixels;
        }
        FileEncoder encoder(width, height, file.png, file.quality);
        bool written = true;
        // The stage is the encoder's while it works on a row; a row it refused keeps it so.
        auto write = [&](int64_t, const uint8_t* row) {
          if (!written) return;
          stage = CaptureStage::kEncoding;
          written = encoder.writeRow(row);
          if (written) stage = CaptureStage::kPixels;
        };
        bool read = readScaled(displayID, width, height, excluding, within, write);
        if (!written) return CaptureStage::kEncoding;
        if (!read) return CaptureStage::kPixels;
        stage = CaptureStage::kEncoding;
        if (std::optional<Bytes> bytes = encoder.finish()) return std::move(*bytes);
        return CaptureStage::kEncoding;
      },
      kCompositorTimeoutSeconds);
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

std::optional<Image> captureWithScreencapture(int64_t index) {
  bool stopped = false;
  std::optional<Image> image = runScreenshotTool(index, &stopped);
  // Stopped while the tool ran: the file is removed, so the run can end as input ends on a stop.
  if (stopped) app::fail("interrupted", Json{{"op", app::op}});
  return image;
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
  }
  std::optional<Image> image = backEnds.tool(display.index);
  if (image && part) image = cropToPart(*image, display, *part);
  if (image) return Shot{std::move(image), std::nullopt};
  return std::nullopt;
}

std::optional<Shot> captureDisplay(const displays::Display& display, const std::optional<Rect>& part,
                                   int64_t width, int64_t height, const std::vector<uint32_t>& excluding,
                                   std::optional<FileRequest> file) {
  static const BackEnds kSystem{compositorAvailable, captureWithCompositor,
                                captureFileWithCompositor, captureWithScreencapture};
  return captureDisplayWith(kSystem, display, part, width, height, excluding, file);
}

}  // namespace zivra::capture
