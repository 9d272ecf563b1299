// The tools this server offers and their translation into zivra requests. Each tool maps onto one
// zivra op; positions a model gives are read in the pixel space of the current frame (see
// frame.h) and become global coordinates here.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "mcp/frame.h"
#include "mcp/options.h"

namespace zivra::mcp {

// How a tool's answer comes with a picture.
enum class Picture {
  kNone,        // information tools: never a picture
  kCapture,     // acting tools whose op takes a "capture" object: the picture after acting
  kAfter,       // acting tools whose op takes none: a "screenshot" run right after
  kScreenshot,  // the screenshot tool: always a picture, with the caller's display and region
};

// A pair of request keys holding one point.
struct PointKeys {
  std::string_view x;
  std::string_view y;
};

struct Tool {
  std::string_view name;
  std::string_view op;
  Picture picture;
  std::span<const PointKeys> points;       // points read in the frame's pixel space
  std::span<const std::string_view> keys;  // passed to zivra as they are
  std::string_view description;
  std::string_view inputSchema;  // JSON Schema text of the arguments
};

// True iff the tool acts on the desktop (pointer, keys, applications, elements' actions): what a
// person who has taken control refuses to the agent. Looking tools and "wait" do not act.
bool actsOnDesktop(const Tool& tool);

// The tool of that name; null when there is none.
const Tool* findTool(std::string_view name);

// The "tools" array of a tools/list result.
Json toolList();

// Checks the arguments against the tool's input schema (see checkArguments); a text naming the
// offending field, none when they fit.
std::optional<std::string> checkToolArguments(const Tool& tool, const Json& arguments);

// True iff translating these arguments needs the frame (they hold a position).
bool needsFrame(const Tool& tool, const Json& arguments);

// The zivra request for one call: the op, the arguments translated (positions mapped through
// `frame`), the server's settle and stillness options, and the capture object when a picture is
// taken with the op. An error text when the arguments do not fit the tool's schema or cannot be
// translated (a position outside the frame's picture).
std::variant<Json, std::string> buildRequest(const Tool& tool, const Json& arguments,
                                             const Frame& frame, const Options& options);
// buildRequest for arguments that checkToolArguments has already passed.
std::variant<Json, std::string> translateRequest(const Tool& tool, const Json& arguments,
                                                 const Frame& frame, const Options& options);

// The "screenshot" request run after an acting tool whose op takes no capture.
Json followUpScreenshot(const Options& options);

// The capture object the options ask for ("max_long_side", "format", "quality",
// "max_base64_bytes", "exclude_apps").
Json captureOptions(const Options& options);

}  // namespace zivra::mcp
