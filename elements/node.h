// One element of a window as zivra lists it: what the toolkit said, cleaned up into true screen
// pixels and the names an agent reads, and its JSON form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/geometry.h"
#include "base/json.h"
#include "platform/a11y_bus.h"

namespace zivra::elements {

using platform::A11yNode;
using platform::A11yRef;

// The longest text an element's "value" carries, in characters; longer texts are cut there and
// marked "value_truncated".
inline constexpr size_t kMaxValueCharacters = 2000;

// A ref's text: the bus name followed by the object path (":1.42/org/a11y/atspi/accessible/7").
std::string refText(const A11yRef& ref);
// The ref a text names; none when it is not a bus name followed by an object path.
std::optional<A11yRef> parseRef(std::string_view text);

// The extents as true screen pixels inside the window, or none: placeholders toolkits give to
// hidden or unplaced elements (very negative origins, a size of -1 or 0) and rectangles wholly
// outside the window have none; the rest are clipped to the window.
std::optional<Rect> screenBounds(const std::optional<Rect>& extents, const Rect& window);

// The state names listed for an element, in a fixed order.
std::vector<std::string_view> stateNames(const A11yNode& node);

// The node's JSON object: "ref", "parent" (`parent`, -1 for the root), "role", "name",
// "description" when not empty, "value" (text cut at kMaxValueCharacters with "value_truncated",
// or the number of a slider or spin button) when it has one, "states", "bounds" (null when none)
// and "actions".
Json nodeJson(const A11yNode& node, int parent, const std::optional<Rect>& bounds);

// The rectangle as {"x","y","width","height"}.
Json rectJson(const Rect& r);

}  // namespace zivra::elements
