/*
 * Takes one request from its text to the single response line. run builds the desktop and the
 * request and hands them to answer, which runs answerOperation and then lets a lost connection
 * override the result. answerOperation looks the op up in three static tables, checks the capture
 * region and the settle fields, and only then calls the handler, whose Outcome goes to compose.
 * The settle plan has to be made before the handler runs, because its screen watch must already be
 * running when the op acts.
 */
#include "app/dispatch.h"

#include <csignal>

#include "app/compose.h"
#include "app/request.h"
#include "app/snapshot.h"
#include "apps/launch.h"
#include "apps/resolution.h"
#include "apps/windows.h"
#include "base/text.h"
#include "displays/region.h"
#include "elements/ops.h"
#include "input/keyboard.h"
#include "input/pointer.h"
#include "input/release.h"

namespace zivra::app {
namespace {

#if defined(__aarch64__)
constexpr std::string_view kArch = "arm64";
#elif defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#else
#error "unsupported architecture"
#endif

Outcome handleVersion(const Request& request, displays::Desktop&) {
  return Outcome::answer(Json{{"ok", true}, {"op", request.op}, {"version", helperVersion}, {"arch", kArch}});
}

Outcome handlePermissions(const Request& request, displays::Desktop& desktop) {
  return Outcome::answer(Json{{"ok", true}, {"op", request.op}, {"permissions", permissions(desktop.platform)}});
}

// Nothing prompts on X11 or wlroots: access is what the preflight finds.
Outcome handleRequestScreenAccess(const Request& request, displays::Desktop& desktop) {
  return Outcome::answer(Json{{"ok", true}, {"op", request.op}, {"granted", desktop.platform.screenReadable()}});
}

// The operation's answer, before the connection is looked at.
Json answerOperation(const Request& request, displays::Desktop& desktop) {
  const Operation* operation = findOperation(request.op);
  // The op arrives here already lower-cased by run, so a request for "Foo" is answered with
  // "unknown op foo".
  if (operation == nullptr) return failureResponse("bad_request: unknown op " + request.op);
  // Nothing is done for a request whose picture could never be taken.
  const Json* options = request.captureOptions();
  if (options != nullptr && displays::readRegion(*options).kind == displays::RegionOption::Kind::kMalformed) {
    return failureResponse(displays::kMalformedRegion);
  }
  OrFailure<SettlePlan> plan = prepareSettle(request, desktop, operation->settles);
  if (!plan) {
    Outcome refused = std::move(plan).failure();
    return failureResponse(refused.error, std::move(refused.fields));
  }
  // The handler call is an argument, so it has finished before compose starts. The plan is passed
  // by reference because compose ends its watch once the screen has settled.
  return compose(request, desktop, *plan, operation->handler(request, desktop));
}

}  // namespace

// The count in brackets must equal both the number of rows and the count in the header's
// declaration. Too many rows do not compile; too few leave a last row with an empty name and a
// null handler, which a lookup of "" would find. A row without a third value keeps kNo, so no
// watch is started for it.
const Operation kOperations[20] = {
    {"version", handleVersion},
    {"permissions", handlePermissions},
    {"request_screen_access", handleRequestScreenAccess},
    {"probe", handleProbe},
    {"resolve_app", apps::handleResolveApp},
    {"screenshot", handleObserve, kObserves},
    {"cursor_position", handleObserve, kObserves},
    {"wait", handleObserve, kObserves},
    {"move", input::handleMove, kSettles},
    {"click", input::handleClick, kSettles},
    {"double_click", input::handleClick, kSettles},
    {"right_click", input::handleClick, kSettles},
    {"drag", input::handleDrag, kSettles},
    {"scroll", input::handleScroll, kSettles},
    {"type", input::handleType, kSettles},
    {"key", input::handleKey, kSettles},
    {"open_app", apps::handleOpenApp, kSettles},
    {"windows", apps::handleWindows},
    {"displays", displays::handleDisplays},
    {"activate", apps::handleActivate},
};

const Operation kActionOperations[5] = {
    {"triple_click", input::handleClick, kSettles},
    {"mouse_down", input::handleMouseButton, kSettles},
    {"mouse_up", input::handleMouseButton, kSettles},
    {"press", input::handlePress, kSettles},
    {"release", input::handleRelease},
};

const Operation kElementOperations[3] = {
    {"elements", elements::handleElements},
    {"element_at", elements::handleElementAt},
    {"element_action", elements::handleElementAction, kSettles},
};

const Operation* findOperation(std::string_view name) {
  // Operation names are ASCII and already composed, so comparing the composed form of the
  // request's op decides canonical equivalence.
  std::string composed = text::nfc(name);
  for (const Operation& operation : kOperations) {
    // Points into a table with static storage, so the result stays valid for the whole run.
    if (operation.name == composed) return &operation;
  }
  for (const Operation& operation : kActionOperations) {
    if (operation.name == composed) return &operation;
  }
  for (const Operation& operation : kElementOperations) {
    if (operation.name == composed) return &operation;
  }
  return nullptr;
}

// A missing or non-string "op" is not refused here: it becomes "", which no row is named, so the
// lookup later answers it as an unknown op.
std::string normalizedOp(const Json& object) {
  const Json* value = field(object, "op");
  if (value == nullptr || !value->is_string()) return "";
  return text::lowercase(value->get_ref<const std::string&>());
}

// The connection is checked after the operation has finished, so a break while it ran is noticed
// and even a successful response is dropped. Only "op" is carried over into the replacement.
Json answer(const Request& request, displays::Desktop& desktop) {
  Json response = answerOperation(request, desktop);
  if (!desktop.platform.connectionLost()) return response;
  return failureResponse("display_connection_lost", Json{{"op", request.op}});
}

void run(int argc, char** argv) {
  // A vanished window system or reader must end in our one response line, not in SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<platform::Platform> platform = platform::choosePlatform();
  displays::Desktop desktop = displays::readDesktop(*platform);
  std::optional<Json> json = parseRequest(requestText(argc, argv));
  // emit ends the process, so from here on json holds an object.
  if (!json) emit(failureResponse(kNotAnObject));
  Request request;
  // Must come before the next statement, which moves the object out of json.
  request.op = normalizedOp(*json);
  request.json = std::move(*json);
  emit(answer(request, desktop));
}

}  // namespace zivra::app
