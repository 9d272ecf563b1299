/*
 * Turns base64 text, PNG files and JPEG files into plain bytes and pixels, and reports input it
 * refuses as an empty optional. Both JPEG functions share readJpeg, which fills the pixels, the
 * quantisation table or both, depending on which pointers are given. Errors inside libjpeg leave
 * through a long jump back into readJpeg, while libspng reports them as return codes.
 */
#include "tests/capture/decode.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
// jpeglib.h needs FILE first.
#include <jpeglib.h>
#include <spng.h>

#include <algorithm>
#include <memory>

namespace zivra::testing {
namespace {

// libjpeg only knows the manager. It has to stay the first member, because jumpOut casts the
// manager's address back to the whole struct to reach the jump buffer.
struct JpegErrors {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
};

// libjpeg requires that error_exit does not return, and its default handler ends the process. The
// jump makes setjmp in readJpeg return 1 instead.
[[noreturn]] void jumpOut(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}
void quiet(j_common_ptr) {}

// Reads the header (and with `pixels` the image) of a JPEG file; setjmp-based error exit.
bool readJpeg(const std::vector<uint8_t>& file, Decoded* out, std::array<uint16_t, 64>* table) {
  jpeg_decompress_struct info{};
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jumpOut;
  errors.manager.output_message = quiet;
  // The jump target is set before the first libjpeg call that can fail. The info struct starts
  // zeroed, so destroying it is valid even if creating it failed.
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&info, TRUE);
  if (table != nullptr) {
    if (info.quant_tbl_ptrs[0] == nullptr) {
      jpeg_destroy_decompress(&info);
      return false;
    }
    for (int i = 0; i < 64; ++i) (*table)[static_cast<size_t>(i)] = info.quant_tbl_ptrs[0]->quantval[i];
  }
  if (out != nullptr) {
    // Reading the header sets a default output colour space, so the choice has to come after it
    // and before decompression starts.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    out->width = static_cast<int>(info.output_width);
    out->height = static_cast<int>(info.output_height);
    out->components = info.output_components;
    out->pixels.resize(static_cast<size_t>(out->width) * static_cast<size_t>(out->height) * 3);
    while (info.output_scanline < info.output_height) {
      // libjpeg advances output_scanline by the rows it delivered, so the next target row follows
      // from it.
      JSAMPROW row = out->pixels.data() + static_cast<size_t>(info.output_scanline) * static_cast<size_t>(out->width) * 3;
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
  }
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

// The point must lie inside the picture. With width 40 and 3 components, (20, 15) starts at byte
// (15 * 40 + 20) * 3 = 1860.
uint32_t Decoded::rgb(int x, int y) const {
  const uint8_t* p = pixels.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                                         static_cast<size_t>(components);
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

// Four characters make a 24-bit group. "TWE=" gives 19, 22, 4 and 0, so the group is 0x4d6100, and
// one padding sign leaves the two bytes 4d 61. Empty text gives an empty vector, not none.
std::optional<std::vector<uint8_t>> fromBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 4) {
    int padding = 0;
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      int v = 0;
      // Padding counts only in the last two places of the last group. Anywhere else '=' reaches
      // value() and is refused.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        ++padding;
      } else {
        if (padding > 0) return std::nullopt;
        v = value(c);
        if (v < 0) return std::nullopt;
      }
      group = (group << 6) | static_cast<uint32_t>(v);
    }
    bytes.push_back(static_cast<uint8_t>(group >> 16));
    if (padding < 2) bytes.push_back(static_cast<uint8_t>(group >> 8));
    if (padding < 1) bytes.push_back(static_cast<uint8_t>(group));
  }
  return bytes;
}

std::optional<Decoded> decodePng(const std::vector<uint8_t>& file) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context(spng_ctx_new(0), spng_ctx_free);
  spng_ihdr header{};
  if (!context || spng_set_png_buffer(context.get(), file.data(), file.size()) != 0 ||
      spng_get_ihdr(context.get(), &header) != 0) {
    return std::nullopt;
  }
  // Decoding to RGB8 would convert other colour types too, so the stored form has to be checked
  // here.
  if (header.color_type != SPNG_COLOR_TYPE_TRUECOLOR || header.bit_depth != 8 || header.interlace_method != 0) {
    return std::nullopt;
  }
  Decoded out;
  out.width = static_cast<int>(header.width);
  out.height = static_cast<int>(header.height);
  out.components = 3;
  size_t size = 0;
  if (spng_decoded_image_size(context.get(), SPNG_FMT_RGB8, &size) != 0) return std::nullopt;
  out.pixels.resize(size);
  if (spng_decode_image(context.get(), out.pixels.data(), size, SPNG_FMT_RGB8, 0) != 0) return std::nullopt;
  return out;
}

std::optional<Decoded> decodeJpeg(const std::vector<uint8_t>& file) {
  Decoded out;
  if (!readJpeg(file, &out, nullptr)) return std::nullopt;
  return out;
}

std::optional<std::array<uint16_t, 64>> jpegLuminanceTable(const std::vector<uint8_t>& file) {
  std::array<uint16_t, 64> table{};
  if (!readJpeg(file, nullptr, &table)) return std::nullopt;
  return table;
}

int channelDistance(uint32_t a, uint32_t b) {
  int distance = 0;
  for (int shift : {0, 8, 16}) {
    distance = std::max(distance, std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255)));
  }
  return distance;
}

}  // namespace zivra::testing
