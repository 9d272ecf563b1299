/*
 * Helpers that start an application, wait for its window, then poll and search the element list it
 * publishes. Both waits give up after 60 seconds, and the results show it: no app, or a last
 * answer that may still be a failure.
 */
#include "tests/elements/elements_desktop.h"

#include "tests/desktop/x_client.h"

namespace zivra::testing {

std::optional<PublishingApp> startPublishingApp(TestDesktop& desktop, SessionBus& bus,
                                                const std::vector<std::string>& argv,
                                                const Env& extraEnv, const std::string& logPath) {
  Env env = bus.env();
  for (const auto& [name, value] : extraEnv) env[name] = value;
  PublishingApp app{Process::start(argv, environmentWith(env), logPath), 0};
  if (!app.process.running()) return std::nullopt;
  bool found = waitUntil(
      [&] {
        for (WindowId w : desktop.x().clientStacking()) {
          std::vector<std::uint32_t> pid = desktop.x().cardinals(w, "_NET_WM_PID");
          // Only windows carrying the started process's own pid match, so a program that hands its
          // window to another process is not found.
          if (!pid.empty() && static_cast<pid_t>(pid[0]) == app.process.pid() &&
              desktop.x().viewable(w)) {
            // No break here: with several matches, the last one listed wins.
            app.window = w;
          }
        }
        return app.window != 0;
      },
      std::chrono::seconds(60));
  if (!found) return std::nullopt;
  return app;
}

const Json* findElement(const Json& answer, const std::string& role, const std::string& name) {
  if (!answer.contains("elements")) return nullptr;
  for (const Json& element : answer["elements"]) {
    if (element.value("role", "") != role) continue;
    if (!name.empty() && element.value("name", "") != name) continue;
    // Points into the answer, which must outlive it unchanged.
    return &element;
  }
  return nullptr;
}

Json centreOf(const Json& element) {
  const Json& b = element["bounds"];
  // Bounds must not be null. Halves are kept: x 10 and width 5 give 12.5.
  return Json{{"x", b["x"].get<double>() + b["width"].get<double>() / 2},
              {"y", b["y"].get<double>() + b["height"].get<double>() / 2}};
}

Json elementsWhen(TestDesktop& desktop, const Env& env, Json request,
                  const std::function<bool(const Json&)>& ready) {
  request["op"] = "elements";
  Json answer;
  waitUntil(
      [&] {
        answer = desktop.runZivraJson(request.dump(), env);
        // Failed answers are asked again without reaching ready.
        return answer.value("ok", false) && ready(answer);
      },
      std::chrono::seconds(60));
  return answer;
}

}  // namespace zivra::testing
