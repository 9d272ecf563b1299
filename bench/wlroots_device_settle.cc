// How long the wlroots input sink must wait after making a device the seat did not have, so that
// no click and no key is lost; and whether a seat that already has the device needs any wait.
//
// Starts its own headless sway and a fixture window, then for each pause runs fresh sinks (a new
// connection each, as every zivra run has) that click once and type one character, and counts
// what the fixture received. "held" runs the same with a keyboard and a pointer of another client
// kept alive meanwhile, as a person's real keyboard and mouse are: the seat has both already.
//
//   build/bench/wlroots_device_settle [runs per row, default 20]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "input/keyboard.h"
#include "platform/wlroots/virtual_input.h"
#include "platform/wlroots/wayland_connection.h"
#include "tests/desktop/wayland_desktop.h"
#include "tests/desktop/x_client.h"

namespace {

using namespace zivra;
namespace zt = zivra::testing;
using platform::wlroots::VirtualInput;
using platform::wlroots::WaylandConnection;
using Clock = std::chrono::steady_clock;

struct Row {
  int clicks = 0;
  int keys = 0;
  double msPerRun = 0;
};

Row measure(zt::WaylandDesktop& desktop, zt::WaylandFixture& fixture, int runs,
            std::chrono::milliseconds pause) {
  fixture.log().clear();
  const Clock::time_point start = Clock::now();
  for (int run = 0; run < runs; ++run) {
    std::unique_ptr<WaylandConnection> connection = WaylandConnection::open(desktop.socketPath());
    if (!connection) std::exit(1);
    VirtualInput input(*connection, pause);
    const Point at{fixture.view().content.x + 10 + run, fixture.view().content.y + 10};
    input.post(platform::MouseEvent{platform::MouseAction::kLeftDown, at});
    input.post(platform::MouseEvent{platform::MouseAction::kLeftUp, at});
    input::typeText(input, "k");
    input.finish();
  }
  Row row;
  row.msPerRun = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / runs;
  // Whatever is still on its way has a second to arrive.
  zt::waitUntil([&] { return fixture.log().eventsNamed("key_press").size() >= static_cast<size_t>(runs); },
                     std::chrono::seconds(1));
  row.clicks = static_cast<int>(fixture.log().eventsNamed("button_press").size());
  row.keys = static_cast<int>(fixture.log().eventsNamed("key_press").size());
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  zt::WaylandDesktop desktop;
  if (!desktop.start()) {
    std::fprintf(stderr, "sway did not start\n%s", desktop.startLog().c_str());
    return 1;
  }
  zt::WaylandFixture fixture =
      desktop.startFixture({.position = std::pair{200, 200}, .size = {600, 400}});
  if (!fixture.ready()) return 1;
  std::printf("%-6s %8s %12s %12s %10s\n", "seat", "pause", "clicks", "keys", "ms/run");
  for (int pause : {0, 2, 5, 10, 20, 30}) {
    const Row row = measure(desktop, fixture, runs, std::chrono::milliseconds(pause));
    std::printf("%-6s %6d ms %5d of %-4d %5d of %-4d %8.1f\n", "new", pause, row.clicks, runs, row.keys,
                runs, row.msPerRun);
  }
  // Another client's devices keep the seat's pointer and keyboard: ours need no wait.
  std::unique_ptr<WaylandConnection> anchorConnection = WaylandConnection::open(desktop.socketPath());
  VirtualInput anchor(*anchorConnection);
  anchor.post(platform::MouseEvent{platform::MouseAction::kMoved, {5, 5}});
  anchor.post(platform::ModifierEvent{0, true});
  anchorConnection->roundtrip();
  const Row held = measure(desktop, fixture, runs, std::chrono::milliseconds(0));
  std::printf("%-6s %6d ms %5d of %-4d %5d of %-4d %8.1f\n", "held", 0, held.clicks, runs, held.keys,
              runs, held.msPerRun);
  return 0;
}
