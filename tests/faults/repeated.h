// Long inputs for fault tests, made by repetition.
#pragma once

#include <cstddef>
#include <string>

namespace zivra::testing {

// `piece` written `times` times in a row.
inline std::string repeated(const std::string& piece, size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

}  // namespace zivra::testing
