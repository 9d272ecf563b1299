// Standard base64 text (RFC 4648 alphabet, padded with '=', no line breaks).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zivra::capture {

std::string base64(std::span<const uint8_t> bytes);

}  // namespace zivra::capture
