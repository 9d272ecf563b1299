// The program's top level: start-up globals, the op table and the information operations.
#pragma once

#include <string_view>

#include "base/json.h"

namespace zivra::app {

// {"screen": screen readable, "accessibility": input can be synthesised}.
Json permissions();

// The operation names in the order they are matched.
struct Operation {
  std::string_view name;
  void (*handler)();  // ends the run
  // The op may end by settling and reporting (settleAndReport), so a "settle": "auto" watch on
  // the screen is started before it acts; other ops only have the settle fields checked.
  bool settles = false;
};
inline constexpr bool kSettles = true;
extern const Operation kOperations[20];
// The pointer and keyboard actions added to the first twenty, matched after them, and "release".
extern const Operation kActionOperations[5];
// The accessibility tree's operations, matched last.
extern const Operation kElementOperations[3];

// The first operation whose name is canonically equivalent to `op`; null for none.
const Operation* findOperation(std::string_view op);

// The request's op normalised: its "op" string lower-cased, or "" when not a string.
std::string normalizedOp(const Json& request);

// Ends the run with "bad_request: unknown op " followed by the op.
[[noreturn]] void failUnknownOp();

// Fills the globals in order, reads the request and runs its operation. Never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace zivra::app
