// The program's top level: the op table, the information operations, and the run that reads one
// request, answers it and writes the one line.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/outcome.h"
#include "app/compose.h"
#include "base/request.h"
#include "displays/display.h"

namespace zivra::app {

// The operation names in the order they are matched.
struct Operation {
  std::string_view name;
  Outcome (*handler)(const Request& request, displays::Desktop& desktop);
  // Whether the op may end by settling and reporting, in which case a "settle": "auto" watch on
  // the screen is started before it acts; other ops only have the settle fields checked.
  Settles settles = Settles::kNo;
};
inline constexpr Settles kSettles = Settles::kAfterActing;
inline constexpr Settles kObserves = Settles::kObserving;
extern const Operation kOperations[20];
// The pointer and keyboard actions added to the first twenty, matched after them, and "release".
extern const Operation kActionOperations[5];
// The accessibility tree's operations, matched last.
extern const Operation kElementOperations[3];

// The first operation whose name is canonically equivalent to `op`; null for none.
const Operation* findOperation(std::string_view op);

// The request's op normalised: its "op" string lower-cased, or "" when not a string.
std::string normalizedOp(const Json& request);

// The answer to one request on the desktop: a malformed region of its capture options and
// unusable settle fields are refused before the operation runs, an unknown op is
// "bad_request: unknown op OP", and otherwise the operation's outcome is composed (compose.h).
// What was read from the window system can no longer be trusted once the connection broke
// during the run: the answer then is "display_connection_lost".
Json answer(const Request& request, displays::Desktop& desktop);

// Chooses the platform, reads the displays, reads the request, answers it and writes the line.
// Never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace zivra::app
