/*
 * Turns bytes into padded base64 text and back, with both directions driven by one alphabet
 * string. Encoding looks up character pairs in a table filled at compile time; decoding builds its
 * reverse table from the same string, so the two cannot drift apart. The string version sizes its
 * result first and lets the raw writer fill it.
 */
#include "capture/base64.h"

#include <array>
#include <cstring>

namespace zivra::capture {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Both characters for every 12-bit value, so three input bytes cost two lookups.
constexpr std::array<std::array<char, 2>, 4096> kPairs = [] {
  std::array<std::array<char, 2>, 4096> pairs{};
  // The upper six bits of the index pick the first character, the lower six the second: 77 splits
  // into 1 and 13, giving "BN".
  for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
  return pairs;
}();

}  // namespace

char* writeBase64(std::span<const uint8_t> bytes, char* out) {
  const size_t groups = bytes.size() / 3;
  const size_t rest = bytes.size() % 3;
  const uint8_t* in = bytes.data();
  for (size_t g = 0; g < groups; ++g, in += 3, out += 4) {
    // For the bytes of "Man" v is 0x4d616e: the upper half 0x4d6 looks up "TW", the lower half
    // 0x16e "Fu".
    uint32_t v = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    std::memcpy(out, kPairs[v >> 12].data(), 2);
    std::memcpy(out + 2, kPairs[v & 0xfff].data(), 2);
  }
  if (rest != 0) {
    // Missing bytes count as zero bits: a lone 0x4d gives the values 19 and 16, so "TQ==".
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

std::optional<std::string> fromBase64(std::string_view text) {
  static constexpr std::array<int8_t, 256> kValues = [] {
    std::array<int8_t, 256> values{};
    values.fill(-1);
    for (int i = 0; i < 64; ++i) values[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    return values;
  }();
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two '=' are cut off; one standing anywhere else maps to -1 and fails the whole text.
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < text.size() - padding; ++i) {
    int8_t value = kValues[static_cast<uint8_t>(text[i])];
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    if (++count == 4) {
      bytes.push_back(static_cast<char>(bits >> 16));
      bytes.push_back(static_cast<char>(bits >> 8));
      bytes.push_back(static_cast<char>(bits));
      bits = 0;
      count = 0;
    }
  }
  // The last group: two or three characters carry one or two bytes.
  if (count == 2) {
    // Twelve bits were gathered and the low four are fill: "TQ" is 1232, and 1232 >> 4 is 77.
    bytes.push_back(static_cast<char>(bits >> 4));
  } else if (count == 3) {
    bytes.push_back(static_cast<char>(bits >> 10));
    bytes.push_back(static_cast<char>(bits >> 2));
  } else if (count != 0) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace zivra::capture
