// The operations over the accessibility tree: "elements" (a window's elements as a flat list),
// "element_at" (the deepest element under a point, with its ancestors) and "element_action"
// (do something to one element without the pointer).
#pragma once

#include "base/outcome.h"
#include "base/request.h"
#include "displays/display.h"

namespace zivra::elements {

Outcome handleElements(const Request& request, displays::Desktop& desktop);
Outcome handleElementAt(const Request& request, displays::Desktop& desktop);
Outcome handleElementAction(const Request& request, displays::Desktop& desktop);

}  // namespace zivra::elements
