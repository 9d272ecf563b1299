/*
 * Converts accessibility nodes into the JSON that requests are answered with, and element refs to
 * and from text. A ref written by nodeJson can return in a later request, where parseRef splits it
 * again. nodeJson takes bounds already computed by the caller, usually through screenBounds, and
 * repairs the toolkit's strings before storing them.
 */
#include "elements/node.h"

#include <cmath>

#include "base/text.h"

namespace zivra::elements {
namespace {

using platform::A11yState;

struct StateName {
  A11yState state;
  std::string_view name;
};
// Row order is the order of the names in the output. A state without a row, such as kDefunct, is
// not listed.
constexpr StateName kStateNames[] = {
    {A11yState::kFocused, "focused"},       {A11yState::kFocusable, "focusable"},
    {A11yState::kSelected, "selected"},     {A11yState::kChecked, "checked"},
    {A11yState::kPressed, "pressed"},       {A11yState::kExpanded, "expanded"},
    {A11yState::kExpandable, "expandable"}, {A11yState::kEditable, "editable"},
    {A11yState::kEnabled, "enabled"},       {A11yState::kVisible, "visible"},
    {A11yState::kShowing, "showing"},       {A11yState::kActive, "active"},
    {A11yState::kModal, "modal"},           {A11yState::kMultiLine, "multi-line"},
};

// Toolkits park hidden elements far off screen (GTK at INT_MIN); no real screen reaches this.
constexpr double kPlaceholderOrigin = -100000;

// The first `count` characters (code points) of valid UTF-8.
std::string_view prefixOfCharacters(std::string_view s, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Continuation bytes are skipped, so a cut falls only where a character starts. With count 1,
    // the bytes C3 A9 61 are cut before 61, which keeps the two-byte character whole.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (seen == count) return s.substr(0, i);
    ++seen;
  }
  return s;
}

}  // namespace

std::string refText(const A11yRef& ref) { return ref.bus + ref.path; }

std::optional<A11yRef> parseRef(std::string_view text) {
  // The first slash ends the bus name and stays with the path: ":1.42/org/a11y" gives ":1.42" and
  // "/org/a11y". A missing bus name or a path of just "/" is refused.
  size_t slash = text.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 >= text.size()) {
    return std::nullopt;
  }
  A11yRef ref{std::string(text.substr(0, slash)), std::string(text.substr(slash))};
  // A bus name is printable ASCII without spaces; an object path is [A-Za-z0-9_/].
  for (char c : ref.bus) {
    // Bytes of 0x80 and above fail whether char is signed (negative, so below the space) or
    // unsigned (above the tilde).
    if (c <= ' ' || c > '~') return std::nullopt;
  }
  for (char c : ref.path) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '/';
    if (!ok) return std::nullopt;
  }
  if (ref.path.ends_with('/') || ref.path.find("//") != std::string::npos) return std::nullopt;
  return ref;
}

std::optional<Rect> screenBounds(const std::optional<Rect>& extents, const Rect& window) {
  if (!extents) return std::nullopt;
  const Rect& r = *extents;
  // One coordinate at or beyond the limit is enough to discard the rectangle.
  if (r.x <= kPlaceholderOrigin || r.y <= kPlaceholderOrigin) return std::nullopt;
  // The negated comparisons also reject NaN, which a plain <= 0 would let through.
  if (!(r.width > 0) || !(r.height > 0)) return std::nullopt;
  std::optional<Rect> clipped = intersection(r, window);
  if (!clipped || clipped->width <= 0 || clipped->height <= 0) return std::nullopt;
  return clipped;
}

std::vector<std::string_view> stateNames(const A11yNode& node) {
  std::vector<std::string_view> names;
  for (const StateName& entry : kStateNames) {
    if (node.has(entry.state)) names.push_back(entry.name);
  }
  return names;
}

Json rectJson(const Rect& r) {
  return Json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

Json nodeJson(const A11yNode& node, int parent, const std::optional<Rect>& bounds) {
  Json object{{"ref", refText(node.ref)},
              {"parent", parent},
              {"role", text::repairUtf8(node.role)},
              {"name", text::repairUtf8(node.name)}};
  if (!node.description.empty()) object["description"] = text::repairUtf8(node.description);
  // A finite number takes precedence over text. NaN and infinity have no JSON form, so such a node
  // falls back to its text, if it has one.
  if (node.value && std::isfinite(*node.value)) {
    object["value"] = *node.value;
  } else if (node.text) {
    // Repair must come before the cut, since prefixOfCharacters counts correctly only in valid
    // UTF-8.
    std::string value = text::repairUtf8(*node.text);
    std::string cut(prefixOfCharacters(value, kMaxValueCharacters));
    // The cut is a prefix, so comparing byte sizes shows whether anything was dropped; a text of
    // exactly 2000 characters is not marked.
    if (cut.size() < value.size()) {
      object["value"] = std::move(cut);
      object["value_truncated"] = true;
    } else {
      object["value"] = std::move(value);
    }
  }
  Json states = Json::array();
  for (std::string_view name : stateNames(node)) states.push_back(name);
  object["states"] = std::move(states);
  object["bounds"] = bounds ? rectJson(*bounds) : Json(nullptr);
  Json actions = Json::array();
  for (const std::string& action : node.actions) actions.push_back(text::repairUtf8(action));
  object["actions"] = std::move(actions);
  return object;
}

}  // namespace zivra::elements
