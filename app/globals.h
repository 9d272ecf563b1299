// The process-wide values set once at start-up, in this order, and read-only afterwards.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "displays/display.h"
#include "input/key_tables.h"
#include "platform/event_source.h"

namespace zivra::app {

using displays::Display;

inline constexpr std::string_view helperVersion = "3";

// The active displays, in order (main first).
extern std::vector<Display> displays;
// Where synthesised input comes from; none when input cannot be synthesised.
extern std::optional<platform::EventSource> eventSource;
extern input::KeyCodeMap keyCodes;
extern input::ModifierFlagMap modifierFlags;
// The request object, read once.
extern Json request;
// The request's "op", lower-cased; the empty string when missing or not a string.
extern std::string op;

}  // namespace zivra::app
