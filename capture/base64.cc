#include "capture/base64.h"

#include <array>
#include <cstring>

namespace zivra::capture {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Both characters for every 12-bit value, so three input bytes cost two lookups.
constexpr std::array<std::array<char, 2>, 4096> kPairs = [] {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
  return pairs;
}();

}  // namespace

char* writeBase64(std::span<const uint8_t> bytes, char* out) {
  const size_t groups = bytes.size() / 3;
  const size_t rest = bytes.size() % 3;
  const uint8_t* in = bytes.data();
  for (size_t g = 0; g < groups; ++g, in += 3, out += 4) {
    uint32_t v = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    std::memcpy(out, kPairs[v >> 12].data(), 2);
    std::memcpy(out + 2, kPairs[v & 0xfff].data(), 2);
  }
  if (rest != 0) {
    uint32_t v = uint32_t{in[0]} << 16;
    if (rest == 2) v |= uint32_t{in[1]} << 8;
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[3] = '=';
    out += 4;
  }
  return out;
}

std::string base64(std::span<const uint8_t> bytes) {
  std::string text(base64Length(bytes.size()), '\0');
  writeBase64(bytes, text.data());
  return text;
}

}  // namespace zivra::capture
