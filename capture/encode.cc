#include "capture/encode.h"

#include "capture/jpeg.h"
#include "capture/png.h"

namespace zivra::capture {
namespace {

// PNG output arrives in pieces of up to a zlib buffer; the first reservation covers the usual
// screen capture so growth rarely copies.
constexpr size_t kPngReserve = 256 * 1024;

std::optional<std::vector<uint8_t>> encodePng(const Image& image) {
  std::vector<uint8_t> bytes;
  bytes.reserve(kPngReserve);
  PngWriter writer(image.width, image.height, [&bytes](const uint8_t* data, size_t size) {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  });
  for (int64_t y = 0; y < image.height; ++y) {
    if (!writer.writeRow(image.row(y))) return std::nullopt;
  }
  if (!writer.finish()) return std::nullopt;
  return bytes;
}

std::optional<std::vector<uint8_t>> encodeJpeg(const Image& image, double quality) {
  JpegWriter writer(image.width, image.height, jpegQuality(quality));
  for (int64_t y = 0; y < image.height; ++y) {
    if (!writer.writeRow(image.row(y))) return std::nullopt;
  }
  return writer.finish();
}

}  // namespace

std::optional<std::vector<uint8_t>> encode(const Image& image, bool png, double quality) {
  if (image.width < 1 || image.height < 1) return std::nullopt;
  return png ? encodePng(image) : encodeJpeg(image, quality);
}

}  // namespace zivra::capture
