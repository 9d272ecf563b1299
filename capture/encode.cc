#include "capture/encode.h"

#include "capture/jpeg.h"
#include "capture/png.h"

namespace zivra::capture {
namespace {

// PNG output arrives in pieces of up to a zlib buffer; the first reservation covers the usual
// screen capture so growth rarely copies.
constexpr size_t kPngReserve = 256 * 1024;

}  // namespace

FileEncoder::FileEncoder(int64_t width, int64_t height, bool png, double quality) {
  if (!png) {
    jpeg_ = std::make_unique<JpegWriter>(width, height, jpegQuality(quality));
    return;
  }
  pngBytes_.reserve(kPngReserve);
  png_ = std::make_unique<PngWriter>(width, height, [this](const uint8_t* data, size_t size) {
    pngBytes_.insert(pngBytes_.end(), data, data + size);
    return true;
  });
}

FileEncoder::~FileEncoder() = default;

bool FileEncoder::writeRow(const uint8_t* row) {
  return jpeg_ ? jpeg_->writeRow(row) : png_->writeRow(row);
}

std::optional<std::vector<uint8_t>> FileEncoder::finish() {
  if (jpeg_) return jpeg_->finish();
  if (!png_->finish()) return std::nullopt;
  return std::move(pngBytes_);
}

std::optional<std::vector<uint8_t>> encode(const Image& image, bool png, double quality) {
  if (image.width < 1 || image.height < 1) return std::nullopt;
  FileEncoder encoder(image.width, image.height, png, quality);
  for (int64_t y = 0; y < image.height; ++y) {
    if (!encoder.writeRow(image.row(y))) return std::nullopt;
  }
  return encoder.finish();
}

}  // namespace zivra::capture
