// The process boundary: one JSON request in, one JSON line out, exit status 0.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/geometry.h"

namespace zivra::app {

// Documents nested deeper than this are refused as malformed: deep nesting is never a sane
// request, and refusing it keeps every later walk over the value shallow.
inline constexpr int kMaxRequestDepth = kMaxJsonDepth;

// The request text: the first argument when there is one (further arguments ignored, standard
// input unread), else all of standard input.
std::string requestText(int argc, char** argv);

// Parses strict JSON and returns the top-level object; none for empty text, malformed JSON,
// nesting deeper than kMaxRequestDepth, or a top-level value that is not an object.
std::optional<Json> parseRequest(std::string_view text);

// The failure of a request that is no JSON object.
inline constexpr std::string_view kNotAnObject = "bad_request: expected a JSON object";

// The bytes of one response line without its newline: compact JSON, or the fixed encode-failure
// object when the value cannot be serialised (for example a string that is not UTF-8). A binary
// value (a picture's file) is written as the JSON string of its base64 text, which needs no
// escaping: emit writes that text straight into the line, piece by piece.
std::string encodeResponse(const Json& response);

// The failure response: a copy of `extra` with "ok" = false and "error" = `error`, which win
// over keys of the same names in `extra`.
Json failureResponse(std::string_view error, Json extra = Json::object());

// Writes the response and a newline to standard output and exits with status 0.
[[noreturn]] void emit(const Json& response);

// The readers of request values (base/json.h), under the names the request code uses.
using ::zivra::field;
using ::zivra::number;
using ::zivra::point;

}  // namespace zivra::app
