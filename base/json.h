// The JSON value type used for requests and responses, and the way the values a caller sends
// are read: one rule for zivra's requests and for the MCP server's tool arguments.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

#include "base/geometry.h"

namespace zivra {

using Json = nlohmann::json;

// The deepest nesting of arrays and objects in the text, counted outside strings, without
// parsing it: malformed text gets some number, which the parser then refuses anyway. Reading and
// copying a parsed value recurse once per level, so deep documents are kept out before parsing.
int nestingDepth(std::string_view text);

// The deepest nesting zivra and zivra-mcp parse: no request or answer of theirs comes near it.
inline constexpr int kMaxJsonDepth = 512;

// Strict JSON; the parser's discarded value for malformed text or nesting deeper than
// kMaxJsonDepth, which is refused before parsing.
Json parseBounded(std::string_view text);

// The field `key` of `object`; null when `object` is not an object or has no such key.
const Json* field(const Json& object, std::string_view key);

// Numeric coercion of an optional value (null pointer = missing key): a JSON number; a boolean as
// 1 or 0; a string that is exactly one strtod literal in the C locale with no leading or trailing
// white space. Anything else yields none. Infinities and NaN are passed through.
std::optional<double> number(const Json* value);

// The point made of the numbers under xKey and yKey of `object`; none when either is missing,
// not numeric, or not finite. No range check.
std::optional<Point> point(const Json& object, std::string_view xKey, std::string_view yKey);

}  // namespace zivra
