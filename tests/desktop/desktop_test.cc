// The test desktop itself: servers, monitors, fixture windows, process handling and the X
// helpers that other suites build their assertions on.
#include "tests/desktop/desktop.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

namespace zivra::testing {
namespace {

using namespace std::chrono_literals;

// True iff `pid` names a live process (a zombie counts as gone).
bool alive(pid_t pid) {
  // The line reads "pid (name) state ...". The name may itself hold spaces or parentheses, so the
  // state is looked for two characters after the last ')'. A missing file means that the process
  // is gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!stat || !std::getline(stat, text)) return false;
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// The name goes into the shell command unquoted, so pass plain program names only.
bool onPath(const std::string& program) {
  return runProcess({"sh", "-c", "command -v " + program}, environmentWith({})).status == 0;
}

// A square of `size` pixels around the middle: for {200, 150, 300, 200} and size 2 it starts at
// 200 + 150 - 1 = 349, 150 + 100 - 1 = 249. Size 1 gives the middle pixel itself.
PixelRect center(const PixelRect& r, int size = 2) {
  return {r.x + r.width / 2 - size / 2, r.y + r.height / 2 - size / 2, size, size};
}

TEST(TestDesktop, TwoServersRunSideBySideOnDifferentDisplays) {
  TestDesktop first, second;
  ASSERT_TRUE(first.start({.width = 800, .height = 600})) << first.startLog();
  // Started while the first is still up, so the two have to settle on different display numbers.
  ASSERT_TRUE(second.start({.width = 640, .height = 480})) << second.startLog();
  EXPECT_NE(first.display(), second.display());
  EXPECT_NE(first.serverPid(), second.serverPid());
  for (TestDesktop* d : {&first, &second}) {
    SCOPED_TRACE(d->display());
    RunResult info = d->run({"xdpyinfo"});
    ASSERT_EQ(info.status, 0) << info.err;
    // The sizes differ on purpose: the one xdpyinfo prints shows which server the command reached.
    std::string dimensions = d == &first ? "800x600 pixels" : "640x480 pixels";
    EXPECT_NE(info.out.find(dimensions), std::string::npos);
    EXPECT_FALSE(d->x().cardinals(d->x().root(), "_NET_SUPPORTING_WM_CHECK").empty());
  }
}

TEST(TestDesktop, StopLeavesNoProcessBehind) {
  TestDesktop desktop;
  ASSERT_TRUE(desktop.start({.width = 640, .height = 480})) << desktop.startLog();
  FixtureWindow window = desktop.startFixture({});
  ASSERT_TRUE(window.ready());
  // Noted while all three are alive; the display name is copied too, because stop() clears it.
  std::vector<pid_t> pids = {desktop.serverPid(), desktop.windowManagerPid(), window.pid()};
  std::string display = desktop.display();
  window.stop();
  desktop.stop();
  for (pid_t pid : pids) EXPECT_FALSE(alive(pid)) << "pid " << pid;
  EXPECT_TRUE(desktop.display().empty());
  // Nothing answers on the old display any more.
  EXPECT_FALSE(XClient(display).connected());
}

// Forks a child that starts a server, sends its pid through a pipe and then waits. The parent
// kills the child with a signal it can't handle, so the server can only go away by being tied to
// its parent process.
TEST(TestDesktop, ServerStopsWhenTheTestProcessDies) {
  TempDir scratch;  // the child's scratch files land here, since its destructors never run
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    setenv("TMPDIR", scratch.path().c_str(), 1);
    TestDesktop desktop;
    pid_t server = desktop.start({.width = 320, .height = 240, .windowManager = false})
                       ? desktop.serverPid()
                       : -1;
    // A failed start sends -1, so the parent fails at its check on the pid instead of waiting in
    // read().
    [[maybe_unused]] ssize_t n = write(fds[1], &server, sizeof server);
    // The child has to stay alive here, as the server is tied to the thread that started it.
    pause();
    _exit(0);
  }
  // With the parent's write end closed, read() returns 0 if the child dies before writing.
  close(fds[1]);
  pid_t server = -1;
  ASSERT_EQ(read(fds[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
  close(fds[0]);
  ASSERT_GT(server, 0);
  EXPECT_TRUE(alive(server));
  kill(child, SIGKILL);  // no destructor runs in the child
  waitpid(child, nullptr, 0);
  // The server's end follows the child's with some delay, so this polls instead of checking once.
  EXPECT_TRUE(waitUntil([&] { return !alive(server); }, 5s));
}

// Leaves out one extension at a time and compares three views: the test's own connection, xdpyinfo
// as a separate client, and what happens when XTEST input is tried. No window manager is started,
// since only the server matters here.
TEST(TestDesktop, ExtensionsCanBeLeftOut) {
  struct Case {
    const char* label;
    DesktopOptions options;
    bool xtest, composite;
  } cases[] = {
      {"stock", {.width = 320, .height = 240, .windowManager = false}, true, true},
      {"no XTEST",
       {.width = 320, .height = 240, .xtest = false, .windowManager = false},
       false,
       true},
      {"no Composite",
       {.width = 320, .height = 240, .composite = false, .windowManager = false},
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestDesktop desktop;
    ASSERT_TRUE(desktop.start(c.options)) << desktop.startLog();
    EXPECT_EQ(desktop.x().hasExtension("XTEST"), c.xtest);
    EXPECT_EQ(desktop.x().hasExtension("Composite"), c.composite);
    RunResult info = desktop.run({"xdpyinfo", "-queryExtensions"});
    ASSERT_EQ(info.status, 0);
    EXPECT_EQ(info.out.find("XTEST") != std::string::npos, c.xtest);
    // Without the extension the helper reports failure instead of losing its connection.
    EXPECT_EQ(desktop.x().fakeMotion(10, 10), c.xtest);
    // A round trip after the attempted motion shows that the connection is still usable.
    EXPECT_TRUE(desktop.x().sync());
  }
}

TEST(TestDesktop, FixtureExitsWhenTheServerGoesAway) {
  TestDesktop desktop;
  ASSERT_TRUE(desktop.start({.width = 320, .height = 240})) << desktop.startLog();
  FixtureWindow window = desktop.startFixture({});
  ASSERT_TRUE(window.ready());
  desktop.killServer();
  EXPECT_FALSE(desktop.running());
  // The fixture treats the loss of its server as a normal end and exits with status 0.
  EXPECT_EQ(window.waitForExit(5s), 0);
}

class SharedDesktopTest : public DesktopTest {};

// The cases run one after another without a reset, so each also shows that setMonitors() replaces
// the earlier layout. Sizes in mm come from 96 dpi unless given: 1080 pixels are 285.75, listed as
// 286, while the 400x250 of the second case passes through unchanged.
TEST_F(SharedDesktopTest, MonitorsShowInXrandr) {
  struct Case {
    const char* label;
    std::vector<Monitor> monitors;
    std::vector<std::string> listed;  // expected --listmonitors entries, as xrandr prints them
  } cases[] = {
      {"two side by side",
       {{"LEFT", 0, 0, 1920, 1080, true}, {"RIGHT", 1920, 0, 1440, 900}},
       {"*LEFT 1920/508x1080/286+0+0  screen", "RIGHT 1440/381x900/238+1920+0"}},
      {"primary on the right",
       {{"A", 0, 0, 1680, 1050}, {"B", 1680, 0, 1680, 1050, true, 400, 250}},
       {"A 1680/445x1050/278+0+0  screen", "*B 1680/400x1050/250+1680+0"}},
      {"one", {{"ONLY", 0, 0, 1280, 720, true}}, {"*ONLY 1280/339x720/191+0+0  screen"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(desktop().setMonitors(c.monitors));
    RunResult list = desktop().runXrandr({"--listmonitors"});
    ASSERT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("Monitors: " + std::to_string(c.listed.size())), std::string::npos)
        << list.out;
    for (const std::string& entry : c.listed)
      EXPECT_NE(list.out.find(entry), std::string::npos) << list.out;
    // The '+' marks the server's automatic monitor; it disappears once the first monitor set has
    // claimed the output "screen".
    EXPECT_EQ(list.out.find("+screen"), std::string::npos) << "default monitor still present";
  }
  ASSERT_TRUE(desktop().setMonitors({}));
  RunResult list = desktop().runXrandr({"--listmonitors"});
  EXPECT_NE(list.out.find("Monitors: 1"), std::string::npos) << list.out;
  // An empty list brings the automatic monitor back over the whole screen: 3360 pixels at 96 dpi
  // are 889 mm.
  EXPECT_NE(list.out.find("+screen 3360/889x1080/286+0+0"), std::string::npos) << list.out;
}

TEST_F(SharedDesktopTest, FixtureRecordsClicks) {
  PixelRect requested{200, 150, 300, 200};
  FixtureWindow window = desktop().startFixture({.geometry = requested});
  ASSERT_TRUE(window.ready());
  // The place is read back from the server because the window manager's frame shifts the client
  // from where it was asked for.
  std::optional<PixelRect> rect = desktop().x().windowRect(window.window());
  ASSERT_TRUE(rect);
  // A point 40 right and 30 down inside the client, so the events must report 40, 30 relative to
  // the window and x, y relative to the root.
  int x = rect->x + 40, y = rect->y + 30;

  struct Case {
    const char* label;
    std::function<bool()> click;
  } cases[] = {
      {"XTest", [&] { return desktop().x().fakeClick(x, y, 3); }},
      {"xdotool",
       [&] {
         return desktop()
                    .run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click",
                          "3"})
                    .status == 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Without xdotool that case is left out; the XTest case still runs.
    if (std::string(c.label) == "xdotool" && !onPath("xdotool")) continue;
    // Drops what the previous case recorded, so the counts below belong to one click.
    window.clearEvents();
    ASSERT_TRUE(c.click());
    // The release is the last event of a click, so once it is there the press has been recorded as
    // well.
    ASSERT_TRUE(window.waitForEvent("button_release"));
    std::vector<Json> presses = window.eventsNamed("button_press");
    std::vector<Json> releases = window.eventsNamed("button_release");
    ASSERT_EQ(presses.size(), 1u);
    ASSERT_EQ(releases.size(), 1u);
    for (const Json& e : {presses[0], releases[0]}) {
      EXPECT_EQ(e["button"], 3);
      EXPECT_EQ(e["x"], 40);
      EXPECT_EQ(e["y"], 30);
      EXPECT_EQ(e["x_root"], x);
      EXPECT_EQ(e["y_root"], y);
    }
    EXPECT_LE(presses[0]["time"].get<long>(), releases[0]["time"].get<long>());
    // An X event's state describes the buttons just before the event, so the release still shows
    // button 3 as held.
    EXPECT_EQ(releases[0]["state"].get<int>() & (1 << 10), 1 << 10) << "Button3Mask while held";
    EXPECT_TRUE(desktop().x().buttonsDown().empty());
  }
}

TEST_F(SharedDesktopTest, FixtureWindowHasTheRequestedProperties) {
  PixelRect requested{600, 400, 250, 180};
  FixtureWindow window = desktop().startFixture({.title = "Fixture é 中 \"quoted\"",
                                                 .geometry = requested,
                                                 .color = 0x3366cc,
                                                 .wmClass = "fixture-name,FixtureClass"});
  ASSERT_TRUE(window.ready());
  XClient& x = desktop().x();
  EXPECT_EQ(x.windowTitle(window.window()), "Fixture é 中 \"quoted\"");
  EXPECT_EQ(x.cardinals(window.window(), "_NET_WM_PID"),
            std::vector<std::uint32_t>{static_cast<std::uint32_t>(window.pid())});
  RunResult wmClass = desktop().run({"xprop", "-id", std::to_string(window.window()), "WM_CLASS"});
  EXPECT_NE(wmClass.out.find("\"fixture-name\", \"FixtureClass\""), std::string::npos)
      << wmClass.out;

  // The window manager put the frame where asked; the client sits inside it.
  std::optional<PixelRect> rect = x.windowRect(window.window());
  std::vector<std::uint32_t> extents = x.cardinals(window.window(), "_NET_FRAME_EXTENTS");
  ASSERT_TRUE(rect);
  ASSERT_EQ(extents.size(), 4u);
  // The extents come as left, right, top, bottom, hence indices 0 and 2. With a left border of 1
  // and a title bar of 20 the client would be at 601, 420, its size unchanged.
  EXPECT_EQ(*rect, (PixelRect{requested.x + static_cast<int>(extents[0]),
                              requested.y + static_cast<int>(extents[2]), requested.width,
                              requested.height}));
  // An 8x8 block from the middle holds only the fixture's own fill, away from the frame.
  std::optional<RgbImage> inside = x.image(center(*rect, 8));
  ASSERT_TRUE(inside);
  for (std::uint32_t pixel : inside->pixels) EXPECT_EQ(pixel, 0x3366ccu);

  // Override-redirect: no frame, exactly where asked, invisible to the window manager.
  PixelRect popupRect{40, 700, 50, 40};
  FixtureWindow popup = desktop().startFixture(
      {.geometry = popupRect, .args = {"--override-redirect", "--opacity", "0.5"}});
  ASSERT_TRUE(popup.ready());
  EXPECT_EQ(x.windowRect(popup.window()), popupRect);
  std::vector<WindowId> clients = x.clientStacking();
  EXPECT_EQ(std::find(clients.begin(), clients.end(), popup.window()), clients.end());
  // Full opacity is 0xffffffff; half of it, cut to a whole number, is 0x7fffffff.
  EXPECT_EQ(x.cardinals(popup.window(), "_NET_WM_WINDOW_OPACITY"),
            std::vector<std::uint32_t>{0x7fffffffu});

  // The pid 4242 is made up, which shows that the option replaces the fixture's real one.
  FixtureWindow dock =
      desktop().startFixture({.args = {"--type", "dock", "--above", "--pid", "4242"}});
  ASSERT_TRUE(dock.ready());
  EXPECT_EQ(x.cardinals(dock.window(), "_NET_WM_PID"), std::vector<std::uint32_t>{4242});
  EXPECT_EQ(x.cardinals(dock.window(), "_NET_WM_WINDOW_TYPE"),
            std::vector<std::uint32_t>{x.atom("_NET_WM_WINDOW_TYPE_DOCK")});
  std::vector<std::uint32_t> state = x.cardinals(dock.window(), "_NET_WM_STATE");
  EXPECT_NE(std::find(state.begin(), state.end(), x.atom("_NET_WM_STATE_ABOVE")), state.end());

  FixtureWindow bare = desktop().startFixture({.title = std::nullopt, .args = {"--no-pid"}});
  ASSERT_TRUE(bare.ready());
  EXPECT_FALSE(x.windowTitle(bare.window()));
  EXPECT_TRUE(x.cardinals(bare.window(), "_NET_WM_PID").empty());
  // xprop checks the older WM_NAME property directly, so a title left there wouldn't go unnoticed.
  RunResult name = desktop().run({"xprop", "-id", std::to_string(bare.window()), "WM_NAME"});
  EXPECT_NE(name.out.find("not found"), std::string::npos) << name.out;
}

TEST_F(SharedDesktopTest, FixtureRecordsTypedTextAsUtf8) {
  FixtureWindow window = desktop().startFixture({.geometry = PixelRect{100, 100, 200, 100}});
  ASSERT_TRUE(window.ready());
  XClient& x = desktop().x();
  // Key events go to the focused window, so the fixture needs the focus before anything is typed.
  ASSERT_TRUE(x.activate(window.window()));
  EXPECT_EQ(x.inputFocus(), window.window());
  std::optional<Keymap> before = x.keymap();
  ASSERT_TRUE(before);
  // A keycode with no keysyms, bound to characters outside ASCII for the duration of the test.
  constexpr int kSpare = 248;
  // The keysyms lie in one flat array, keysymsPerKeycode for each keycode. With a lowest keycode
  // of 8 and 7 keysyms each, keycode 248 starts at (248 - 8) * 7 = 1680. A first keysym of 0 means
  // the key is unbound, so the test doesn't take over a key in use.
  ASSERT_EQ(
      before
          ->keysyms[static_cast<size_t>((kSpare - before->minKeycode) * before->keysymsPerKeycode)],
      0u);

  // Covers characters of two, three and four bytes in UTF-8, and a double quote, which JSON has to
  // escape.
  struct Case {
    const char* keysym;
    std::string text;
  } cases[] = {{"eacute", "é"}, {"U4E2D", "中"}, {"U1F600", "😀"}, {"quotedbl", "\""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keysym);
    // The keysym is given twice, for the plain and the shifted level, so Shift makes no difference
    // to the text.
    ASSERT_EQ(desktop()
                  .run({"xmodmap", "-e",
                        "keycode " + std::to_string(kSpare) + " = " + c.keysym + " " + c.keysym})
                  .status,
              0);
    window.clearEvents();
    ASSERT_TRUE(x.fakeKey(kSpare, true));
    ASSERT_TRUE(x.fakeKey(kSpare, false));
    ASSERT_TRUE(window.waitForEvent("key_release"));
    std::vector<Json> presses = window.eventsNamed("key_press");
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0]["keycode"], kSpare);
    EXPECT_EQ(presses[0]["text"], c.text);
    EXPECT_EQ(window.eventsNamed("key_release")[0]["text"], c.text);
  }
  EXPECT_NE(x.keymap(), before);
  window.clearEvents();
  // An empty right side unbinds the key. The desktop is shared, so the keymap must end up equal to
  // the one saved at the start. Events are cleared just before, so the "mapping" event awaited
  // below comes from this change and not from the loop.
  ASSERT_EQ(desktop().run({"xmodmap", "-e", "keycode " + std::to_string(kSpare) + " ="}).status, 0);
  EXPECT_EQ(x.keymap(), before);
  ASSERT_TRUE(window.waitForEvent("mapping"));
  EXPECT_EQ(window.eventsNamed("mapping")[0]["request"], "keyboard");
  EXPECT_TRUE(x.keysDown().empty());
}

TEST_F(SharedDesktopTest, XHelpersSeeFocusPointerAndHeldInput) {
  XClient& x = desktop().x();
  FixtureWindow first = desktop().startFixture({.geometry = PixelRect{100, 100, 200, 150}});
  FixtureWindow second = desktop().startFixture({.geometry = PixelRect{400, 100, 200, 150}});
  ASSERT_TRUE(first.ready());
  ASSERT_TRUE(second.ready());
  // Returning to `first` shows that a window already activated once is raised again. It also gives
  // that window the second focus_in awaited after the loop.
  for (FixtureWindow* w : {&first, &second, &first}) {
    ASSERT_TRUE(x.activate(w->window()));
    EXPECT_EQ(x.inputFocus(), w->window());
    // The window manager updates its stacking list in its own time, so this waits for it.
    EXPECT_TRUE(waitUntil([&] { return x.clientStacking().back() == w->window(); }))
        << "the activated window comes to the top";
  }
  EXPECT_TRUE(first.waitForEvent("focus_in", 2));

  ASSERT_TRUE(x.warpPointer(1234, 567));
  std::optional<PointerState> pointer = x.pointer();
  ASSERT_TRUE(pointer);
  EXPECT_EQ(pointer->x, 1234);
  EXPECT_EQ(pointer->y, 567);

  std::optional<int> shift = x.keymap()->keycodeOf(0xffe1);  // Shift_L
  ASSERT_TRUE(shift);
  ASSERT_TRUE(x.fakeKey(*shift, true));
  ASSERT_TRUE(x.fakeButton(2, true));
  EXPECT_EQ(x.keysDown(), std::vector<int>{*shift});
  EXPECT_EQ(x.buttonsDown(), std::vector<int>{2});
  // Key and button are let go before the test ends; held input would leak into later tests on the
  // same server.
  ASSERT_TRUE(x.fakeButton(2, false));
  ASSERT_TRUE(x.fakeKey(*shift, false));
  EXPECT_TRUE(x.keysDown().empty());
  EXPECT_TRUE(x.buttonsDown().empty());
}

TEST_F(SharedDesktopTest, KeyboardGrabIsHeldUntilReleased) {
  FixtureWindow window = desktop().startFixture({});
  ASSERT_TRUE(window.ready());
  ASSERT_TRUE(desktop().x().activate(window.window()));
  window.clearEvents();
  {
    // The grab lives as long as this block. While it is held another grab must fail, and the
    // fixture must see the focus loss that the server reports for a grab.
    std::unique_ptr<KeyboardGrab> grab = desktop().x().grabKeyboard();
    ASSERT_TRUE(grab);
    EXPECT_FALSE(desktop().x().grabKeyboard()) << "a second client cannot grab meanwhile";
    EXPECT_TRUE(window.waitForEvents([](const std::vector<Json>& events) {
      return std::any_of(events.begin(), events.end(), [](const Json& e) {
        return e["event"] == "focus_out" && e["mode"] == "grab";
      });
    }));
  }
  // Succeeds only if leaving the block released the first grab. This one is a temporary and ends
  // with the statement.
  EXPECT_TRUE(desktop().x().grabKeyboard());
}

TEST_F(SharedDesktopTest, AnimatedFixtureKeepsChanging) {
  PixelRect requested{1000, 500, 120, 90};
  FixtureWindow still = desktop().startFixture({.geometry = requested, .color = 0x00ff00});
  FixtureWindow moving =
      desktop().startFixture({.geometry = PixelRect{1200, 500, 120, 90}, .args = {"--animate"}});
  ASSERT_TRUE(still.ready());
  ASSERT_TRUE(moving.ready());
  PixelRect stillPoint = center(*desktop().x().windowRect(still.window()), 1);
  PixelRect movingPoint = center(*desktop().x().windowRect(moving.window()), 1);
  std::vector<std::uint32_t> stillSeen, movingSeen;
  for (int i = 0; i < 5; ++i) {
    // A failed read counts as 1, which isn't the fixture's green, so it lowers the count checked
    // below instead of passing unseen.
    stillSeen.push_back(desktop().x().pixel(stillPoint.x, stillPoint.y).value_or(1));
    movingSeen.push_back(desktop().x().pixel(movingPoint.x, movingPoint.y).value_or(1));
    std::this_thread::sleep_for(60ms);
  }
  EXPECT_EQ(std::count(stillSeen.begin(), stillSeen.end(), 0x00ff00u), 5);
  std::sort(movingSeen.begin(), movingSeen.end());
  // unique() only drops neighbours that are equal, hence the sort before it. Asking for 3
  // different colors out of 5 leaves room for samples that catch the same frame twice.
  EXPECT_GE(std::unique(movingSeen.begin(), movingSeen.end()) - movingSeen.begin(), 3);
}

TEST_F(SharedDesktopTest, RunPassesEnvironmentInputAndOutput) {
  // Set in the test process itself, so one variable can be seen passing through to the child and
  // the other being removed on the way.
  setenv("ZIVRA_HARNESS_INHERITED", "kept", 1);
  setenv("ZIVRA_HARNESS_REMOVED", "present", 1);
  // ${NAME-unset} prints "unset" only for a variable that is really absent, not for an empty one.
  // cat then copies standard input to the output, and the odd status 7 shows that the exit code
  // comes through.
  RunResult r = desktop().run(
      {"sh", "-c",
       "echo \"$DISPLAY|$ZIVRA_HARNESS_INHERITED|${ZIVRA_HARNESS_REMOVED-unset}|$EXTRA\"; "
       "cat; echo oops >&2; exit 7"},
      {{"ZIVRA_HARNESS_REMOVED", std::nullopt}, {"EXTRA", "é"}}, std::string("from stdin"));
  // Taken out before the checks, so that later tests don't inherit them.
  unsetenv("ZIVRA_HARNESS_INHERITED");
  unsetenv("ZIVRA_HARNESS_REMOVED");
  EXPECT_EQ(r.out, desktop().display() + "|kept|unset|é\nfrom stdin");
  EXPECT_EQ(r.err, "oops\n");
  EXPECT_EQ(r.status, 7);
  EXPECT_FALSE(r.timedOut);
}

TEST_F(SharedDesktopTest, RunKillsWhatOutlivesItsTimeout) {
  // The child starts a grandchild and both would sleep long past the deadline.
  RunResult r = desktop().run({"sh", "-c", "sleep 30 & echo $!; wait"}, {}, {}, 300ms);
  EXPECT_TRUE(r.timedOut);
  // A run ended by a signal reports 128 plus its number, here 128 + 9 = 137.
  EXPECT_EQ(r.status, 128 + SIGKILL);
  pid_t grandchild = std::atoi(r.out.c_str());
  ASSERT_GT(grandchild, 0);
  // The sleep would last 30 s, so being gone within 2 s means it was killed along with the shell.
  EXPECT_TRUE(waitUntil([&] { return !alive(grandchild); }, 2s));
}

TEST_F(SharedDesktopTest, RunDoesNotWaitForDescendantsHoldingItsOutput) {
  // A launched program that inherits stdout must not hold the run open.
  RunResult r = desktop().run({"sh", "-c", "sleep 5 & echo done"}, {}, {}, 10s);
  EXPECT_EQ(r.out, "done\n");
  EXPECT_EQ(r.status, 0);
  // The background sleep keeps stdout open for 5 s; finishing in under 4 shows that the run ended
  // with the shell and didn't wait for the pipe to close.
  EXPECT_LT(r.seconds, 4.0);
}

TEST_F(SharedDesktopTest, ZivraRunsOnTheDesktop) {
  if (!std::filesystem::exists(zivraPath())) GTEST_SKIP() << "helper not built";
  Json byArgument = desktop().runZivraJson(R"({"op":"version"})");
  // With an empty request no first argument is passed, so the helper takes the request from
  // standard input; both ways must give the same answer.
  Json byStdin = desktop().runZivraJson("", {}, R"({"op":"version"})");
  EXPECT_EQ(byArgument, byStdin);
  // The version request has to work without any X server.
  EXPECT_TRUE(wellFormedResponse(runZivraWithoutDisplay(R"({"op":"version"})")));
}

// The rows give stdout, stderr and exit status. "[1]" is valid JSON on a single line and is still
// refused, because a response has to be an object.
TEST(WellFormedResponse, AcceptsOnlyOneJsonObjectLineWithCleanExit) {
  struct Case {
    const char* label;
    RunResult run;
    bool ok;
  } cases[] = {
      {"good", {"{\"ok\":true}\n", "", 0}, true}, {"no newline", {"{\"ok\":true}", "", 0}, false},
      {"two lines", {"{}\n{}\n", "", 0}, false},  {"stderr", {"{}\n", "warning\n", 0}, false},
      {"status", {"{}\n", "", 1}, false},         {"array", {"[1]\n", "", 0}, false},
      {"not json", {"ok\n", "", 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(static_cast<bool>(wellFormedResponse(c.run)), c.ok);
  }
}

}  // namespace
}  // namespace zivra::testing
