#include "platform/a11y_node.h"

#include <array>

namespace zivra::platform {
namespace {

// The protocol's roles by number, named as its reference client library names them (the
// enumeration's names, lower case, words apart). The list ends at "push button menu" (129),
// the last role the protocol defined when this was written; "extended" (70) is a role whose
// name the application gives, so it has none here.
constexpr std::array<std::string_view, 130> kRoleNames = {
    "invalid", "accelerator label", "alert", "animation", "arrow", "calendar", "canvas",
    "check box", "check menu item", "color chooser", "column header", "combo box", "date editor",
    "desktop icon", "desktop frame", "dial", "dialog", "directory pane", "drawing area",
    "file chooser", "filler", "focus traversable", "font chooser", "frame", "glass pane",
    "html container", "icon", "image", "internal frame", "label", "layered pane", "list",
    "list item", "menu", "menu bar", "menu item", "option pane", "page tab", "page tab list",
    "panel", "password text", "popup menu", "progress bar", "push button", "radio button",
    "radio menu item", "root pane", "row header", "scroll bar", "scroll pane", "separator",
    "slider", "spin button", "split pane", "status bar", "table", "table cell",
    "table column header", "table row header", "tearoff menu item", "terminal", "text",
    "toggle button", "tool bar", "tool tip", "tree", "tree table", "unknown", "viewport",
    "window", "", "header", "footer", "paragraph", "ruler", "application", "autocomplete",
    "editbar", "embedded", "entry", "chart", "caption", "document frame", "heading", "page",
    "section", "redundant object", "form", "link", "input method window", "table row",
    "tree item", "document spreadsheet", "document presentation", "document text",
    "document web", "document email", "comment", "list box", "grouping", "image map",
    "notification", "info bar", "level bar", "title bar", "block quote", "audio", "video",
    "definition", "article", "landmark", "log", "marquee", "math", "rating", "timer", "static",
    "math fraction", "math root", "subscript", "superscript", "description list",
    "description term", "description value", "footnote", "content deletion",
    "content insertion", "mark", "suggestion", "push button menu",
};

// The longest bus name D-Bus allows.
constexpr size_t kMaxBusNameLength = 255;

bool nameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::string_view a11yRoleName(uint32_t role) {
  return role < kRoleNames.size() ? kRoleNames[role] : std::string_view();
}

uint64_t a11yStates(std::span<const uint32_t> words) {
  uint64_t states = 0;
  if (!words.empty()) states |= words[0];
  if (words.size() > 1) states |= static_cast<uint64_t>(words[1]) << 32;
  return states;
}

bool validBusName(std::string_view name) {
  if (name.empty() || name.size() > kMaxBusNameLength) return false;
  const bool unique = name.front() == ':';
  if (unique) name.remove_prefix(1);
  // Dot-separated parts, at least two; a well-known name's parts do not start with a digit.
  int parts = 0;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part.empty()) return false;
    if (!unique && part.front() >= '0' && part.front() <= '9') return false;
    for (char c : part) {
      if (!nameCharacter(c)) return false;
    }
    ++parts;
    start = end + 1;
  }
  return parts >= 2;
}

bool validObjectPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.size() == 1) return true;
  if (path.back() == '/') return false;
  for (size_t i = 1; i < path.size(); ++i) {
    char c = path[i];
    if (c == '/') {
      if (path[i - 1] == '/') return false;
      continue;
    }
    if (!nameCharacter(c) || c == '-') return false;
  }
  return true;
}

std::optional<A11yRef> a11yRef(std::string_view bus, std::string_view path) {
  // The bus's root object "/" is no element, and its ref's text would read as a bus name and a
  // stray slash.
  if (!validObjectPath(path) || path == "/") return std::nullopt;
  if (path == kA11yNullPath) return A11yRef{};
  if (!validBusName(bus)) return std::nullopt;
  return A11yRef{std::string(bus), std::string(path)};
}

bool addChild(A11yNode& node, std::string_view bus, std::string_view path, size_t limit) {
  std::optional<A11yRef> ref = a11yRef(bus, path);
  if (!ref || ref->empty()) return true;
  if (node.children.size() >= limit) {
    node.childrenCut = true;
    return false;
  }
  node.children.push_back(std::move(*ref));
  return true;
}

Rect a11yExtents(int32_t x, int32_t y, int32_t width, int32_t height) {
  return Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
              static_cast<double>(height)};
}

bool garbledActionName(std::string_view name) { return name == ";;"; }

}  // namespace zivra::platform
