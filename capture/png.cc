/*
 * Writes an image as a PNG one row at a time and reads one back whole, swapping between the
 * blue-first pixels of Image and the red-first order given to libspng. The writer's constructor
 * prepares the encoder, each writeRow feeds it one row, and the encoded bytes leave through
 * writeToOutput. A failure at any point is kept in the shared State, so later rows are refused and
 * finish() reports it. readPng shares only the pixel layout and the size limits with the writer.
 */
#include "capture/png.h"

#include <fcntl.h>
#include <spng.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace zivra::capture {
namespace {

constexpr int kCompressionLevel = 1;
// 16384 x 8192: twice the pixels of an 8K display.
constexpr uint64_t kMaxReadPixels = uint64_t{1} << 27;

struct ContextDeleter {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// Closing the stream also closes the descriptor it was opened on.
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// Called from inside libspng: nothing may be thrown through it.
int writeToOutput(spng_ctx*, void* user, void* data, size_t size) {
  const auto& output = *static_cast<const PngWriter::Output*>(user);
  try {
    return output(static_cast<const uint8_t*>(data), size) ? 0 : SPNG_IO_ERROR;
  } catch (...) {
    // The error comes back as the result of the libspng call in progress, which marks the writer
    // failed.
    return SPNG_IO_ERROR;
  }
}

}  // namespace

struct PngWriter::State {
  Context context;
  Output output;
  std::vector<uint8_t> rgb;  // one row, converted
  int64_t width = 0;
  int64_t height = 0;
  // Rows handed to the encoder, counting one that failed.
  int64_t rows = 0;
  bool failed = false;
};

PngWriter::PngWriter(int64_t width, int64_t height, Output output)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.output = std::move(output);
  s.width = width;
  s.height = height;
  s.context.reset(spng_ctx_new(SPNG_CTX_ENCODER));
  // Checked before the row buffer is sized and the sides are narrowed to 32 bits; a refused writer
  // still exists, but its writeRow() returns false.
  if (!s.context || width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) {
    s.failed = true;
    return;
  }
  s.rgb.resize(static_cast<size_t>(width) * 3);
  spng_ihdr header{};
  header.width = static_cast<uint32_t>(width);
  header.height = static_cast<uint32_t>(height);
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  spng_ctx* c = s.context.get();
  // The stream, header and options must be in place before spng_encode_image, which here gets no
  // pixels and only starts progressive encoding. The chain stops at the first error.
  s.failed = spng_set_png_stream(c, writeToOutput, &s.output) != 0 ||
             spng_set_ihdr(c, &header) != 0 ||
             spng_set_option(c, SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING) != 0 ||
             spng_set_option(c, SPNG_IMG_COMPRESSION_LEVEL, kCompressionLevel) != 0 ||
             spng_encode_image(c, nullptr, 0, SPNG_FMT_PNG,
                               SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) != 0;
}

PngWriter::~PngWriter() = default;

bool PngWriter::writeRow(const uint8_t* row) {
  State& s = *state_;
  if (s.failed) return false;
  // One row too many spoils even a complete file: finish() then returns false.
  if (s.rows >= s.height) {
    s.failed = true;
    return false;
  }
  uint8_t* rgb = s.rgb.data();
  for (int64_t x = 0; x < s.width; ++x, row += kBytesPerPixel, rgb += 3) {
    rgb[0] = row[2];
    rgb[1] = row[1];
    rgb[2] = row[0];
  }
  int result = spng_encode_row(s.context.get(), s.rgb.data(), s.rgb.size());
  ++s.rows;
  // The last row answers SPNG_EOI: the image data and the end of the file are written.
  if (result != 0 && !(result == SPNG_EOI && s.rows == s.height)) s.failed = true;
  return !s.failed;
}

// Writes nothing itself, since the last row already ended the file; two rows of a three-row image
// give false.
bool PngWriter::finish() {
  State& s = *state_;
  return !s.failed && s.rows == s.height;
}

std::optional<Image> readPng(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // From here the stream owns the descriptor; only when fdopen fails must it be closed by hand.
  std::unique_ptr<FILE, FileCloser> file(::fdopen(fd, "rb"));
  if (!file) {
    ::close(fd);
    return std::nullopt;
  }
  // Declared after the file, so it is freed first, while the stream it reads from is still open.
  Context context(spng_ctx_new(0));
  if (!context) return std::nullopt;
  spng_ctx* c = context.get();
  spng_ihdr header{};
  size_t size = 0;
  if (spng_set_image_limits(c, kMaxImageSide, kMaxImageSide) != 0 ||
      spng_set_png_file(c, file.get()) != 0 || spng_get_ihdr(c, &header) != 0 ||
      spng_decoded_image_size(c, SPNG_FMT_RGBA8, &size) != 0) {
    return std::nullopt;
  }
  // The header alone decides the allocation: a file claiming a picture far larger than any
  // display is refused before gigabytes are set aside for it.
  if (static_cast<uint64_t>(header.width) * header.height > kMaxReadPixels) return std::nullopt;
  std::optional<Image> image = makeImage(header.width, header.height);
  if (!image || size != image->stride() * static_cast<size_t>(image->height)) return std::nullopt;
  // Decoded straight into the image's memory, then reordered in place: one full-size buffer.
  if (spng_decode_image(c, image->pixels.get(), size, SPNG_FMT_RGBA8, 0) != 0) return std::nullopt;
  uint8_t* p = image->pixels.get();
  // Red and blue trade places and alpha is overwritten: 10, 20, 30, 128 becomes 30, 20, 10, 255.
  for (size_t i = 0; i < size; i += kBytesPerPixel) {
    uint8_t red = p[i];
    p[i] = p[i + 2];
    p[i + 2] = red;
    p[i + 3] = 255;
  }
  return image;
}

}  // namespace zivra::capture
