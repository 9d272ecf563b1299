#include "app/dispatch.h"

#include <csignal>

#include "app/globals.h"
#include "app/request.h"
#include "app/snapshot.h"
#include "base/text.h"
#include "apps/launch.h"
#include "apps/resolution.h"
#include "apps/windows.h"
#include "displays/display.h"
#include "elements/ops.h"
#include "input/keyboard.h"
#include "input/pointer.h"
#include "input/release.h"
#include "platform/screen.h"
#include "platform/session.h"

namespace zivra::app {
namespace {

#if defined(__aarch64__)
constexpr std::string_view kArch = "arm64";
#elif defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#else
#error "unsupported architecture"
#endif

[[noreturn]] void handleVersion() {
  emit(Json{{"ok", true}, {"op", op}, {"version", helperVersion}, {"arch", kArch}});
}

[[noreturn]] void handlePermissions() {
  emit(Json{{"ok", true}, {"op", op}, {"permissions", permissions()}});
}

// Nothing prompts on X11: access is what the preflight finds.
[[noreturn]] void handleRequestScreenAccess() {
  emit(Json{{"ok", true}, {"op", op}, {"granted", platform::screenReadable()}});
}

// What the server told us can no longer be trusted once the connection broke mid-run.
Json guardConnection(Json response) {
  if (!platform::connectionLost()) return response;
  return failureResponse("display_connection_lost", Json{{"op", op}});
}

}  // namespace

const Operation kOperations[20] = {
    {"version", handleVersion},
    {"permissions", handlePermissions},
    {"request_screen_access", handleRequestScreenAccess},
    {"probe", handleProbe},
    {"resolve_app", apps::handleResolveApp},
    {"screenshot", handleObserve, kSettles},
    {"cursor_position", handleObserve, kSettles},
    {"wait", handleObserve, kSettles},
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

Json permissions() {
  return Json{{"screen", platform::screenReadable()}, {"accessibility", platform::inputTrusted()}};
}

const Operation* findOperation(std::string_view name) {
  // Operation names are ASCII and already composed, so comparing the composed form of the
  // request's op decides canonical equivalence.
  std::string composed = text::nfc(name);
  for (const Operation& operation : kOperations) {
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

std::string normalizedOp(const Json& object) {
  const Json* value = field(object, "op");
  if (value == nullptr || !value->is_string()) return "";
  return text::lowercase(value->get_ref<const std::string&>());
}

void failUnknownOp() { fail("bad_request: unknown op " + op); }

void run(int argc, char** argv) {
  // A vanished X server or reader must end in our one response line, not in SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  platform::Session session;
  setResponseFilter(guardConnection);

  displays = displays::activeDisplays();
  eventSource = platform::createEventSource();
  keyCodes = input::buildKeyCodes();
  modifierFlags = input::buildModifierFlags();
  request = readRequest(argc, argv);
  op = normalizedOp(request);

  if (const Operation* operation = findOperation(op)) {
    refuseMalformedRegion();
    prepareSettle(operation->settles);
    operation->handler();
  }
  failUnknownOp();
}

}  // namespace zivra::app
