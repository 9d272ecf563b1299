// Applications that publish their accessibility trees, on the shared test desktop with a
// session bus of their own, and the readers the elements tests share.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/desktop/desktop.h"
#include "tests/desktop/session_bus.h"

namespace zivra::testing {

// A program started in the session with its window found.
struct PublishingApp {
  Process process;
  WindowId window = 0;
};

// Starts argv in the session and waits (generously) for a viewable window of its process.
// `extraEnv` goes on top of the session's environment.
std::optional<PublishingApp> startPublishingApp(TestDesktop& desktop, SessionBus& bus,
                                                const std::vector<std::string>& argv,
                                                const Env& extraEnv, const std::string& logPath);

// The first element whose role is `role` and whose name is `name` (any name when empty); null
// when none is listed.
const Json* findElement(const Json& answer, const std::string& role, const std::string& name = "");

// The centre of an element's bounds as {"x","y"} request fields.
Json centreOf(const Json& element);

// Asks for the window's elements until `ready` holds for the answer (a toolkit fills its tree
// after the window shows), then returns the last answer.
Json elementsWhen(TestDesktop& desktop, const Env& env, Json request,
                  const std::function<bool(const Json&)>& ready);

}  // namespace zivra::testing
