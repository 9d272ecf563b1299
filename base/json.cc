/*
 * Screens JSON text for depth before the parser sees it, then reads single values out of the
 * parsed result. Bad input is reported by a discarded value, a null pointer or none rather than by
 * an exception. The readers build on each other: point uses number, which takes the pointer field
 * returns.
 */
#include "base/json.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zivra {

int nestingDepth(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and brackets after it stay uncounted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        // {"a":[1,[2]]} reaches 3.
        deepest = std::max(deepest, ++depth);
        break;
      case ']':
      case '}':
        // May go below zero on malformed text: "]][" ends at -1 with a deepest of 0, and the
        // parser refuses it.
        --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

Json parseBounded(std::string_view text) {
  // Depth 512 is parsed, 513 is not.
  if (nestingDepth(text) > kMaxJsonDepth) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

const Json* field(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  // Points into `object`, so it is valid only while that object lives unchanged.
  return it == object.end() ? nullptr : &*it;
}

std::optional<double> number(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
  if (!value->is_string()) return std::nullopt;
  const std::string& s = value->get_ref<const std::string&>();
  // strtod would itself skip leading white space, so that is refused first.
  if (s.empty() || std::strchr(" \t\n\v\f\r", s.front()) != nullptr) return std::nullopt;
  // The helper never calls setlocale, so strtod reads the C locale's decimal point.
  char* end = nullptr;
  double parsed = std::strtod(s.c_str(), &end);
  // "12px" stops after the 2 and is refused; so is a string with an embedded NUL, where strtod
  // stops short of the size.
  if (end == s.c_str() || end != s.c_str() + s.size()) return std::nullopt;
  return parsed;
}

std::optional<Point> point(const Json& object, std::string_view xKey, std::string_view yKey) {
  std::optional<double> x = number(field(object, xKey));
  if (!x) return std::nullopt;
  std::optional<double> y = number(field(object, yKey));
  if (!y) return std::nullopt;
  // number lets "inf" and "1e999" through as infinities; they are stopped here.
  if (!std::isfinite(*x) || !std::isfinite(*y)) return std::nullopt;
  return Point{*x, *y};
}

}  // namespace zivra
