// Standard base64 text (RFC 4648 alphabet, padded with '=', no line breaks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zivra::capture {

// The length of the base64 text of `bytes` bytes.
constexpr size_t base64Length(size_t bytes) { return (bytes + 2) / 3 * 4; }

// Writes the base64 text of `bytes` to `out`, which must hold base64Length(bytes.size()) chars;
// returns the end of what was written. Text written for consecutive pieces of a byte string
// joins up to the text of the whole when every piece but the last is a multiple of 3 bytes long.
char* writeBase64(std::span<const uint8_t> bytes, char* out);

std::string base64(std::span<const uint8_t> bytes);

// The bytes of standard padded base64 text; none on any other character, a bad length or bad
// padding.
std::optional<std::string> fromBase64(std::string_view text);

}  // namespace zivra::capture
