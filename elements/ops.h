// The operations over the accessibility tree: "elements" (a window's elements as a flat list),
// "element_at" (the deepest element under a point, with its ancestors) and "element_action"
// (do something to one element without the pointer).
#pragma once

namespace zivra::elements {

[[noreturn]] void handleElements();
[[noreturn]] void handleElementAt();
[[noreturn]] void handleElementAction();

}  // namespace zivra::elements
