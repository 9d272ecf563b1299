// Tool-call arguments checked against a tool's input schema, so that a model that sends a field
// of the wrong kind is told which field and what it must be.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"

namespace zivra::mcp {

// Checks `arguments` against `schema` in the part of JSON Schema the tools' schemas use: "type"
// (object, array, string, number, integer, boolean), "properties", "required",
// "additionalProperties": false, "enum", "minimum", "maximum", "exclusiveMinimum", "minLength",
// "minItems", "items" and "anyOf". Returns a text naming the first offending field (as `x`,
// `region.width` or `path[1].x`) and what it must be; none when the arguments fit.
std::optional<std::string> checkArguments(const Json& schema, const Json& arguments);

}  // namespace zivra::mcp
