// The X server dies in the middle of a run: during the settle pause before a screenshot, while
// the picture is read in process or by the screenshot tool, during a drag and during typing. The
// run must still end in one failure line with exit status 0, and leave no temporary file. Each
// case starts a desktop of its own, since it kills the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "input/keyboard.h"
#include "platform/files.h"
#include "tests/desktop/desktop.h"
#include "tests/faults/background_run.h"

namespace zivra::testing {
namespace {

using namespace std::chrono_literals;

// The names in a directory (none when it cannot be read).
std::vector<std::string> entries(const std::string& dir) {
  return platform::directoryEntries(dir).value_or(std::vector<std::string>{});
}

// Once the connection broke, the run reports that; a capture that failed first may report
// itself instead. Both are failures of the requested op, with exit status 0 and nothing else.
void expectLostServerAnswer(const RunResult& run, const std::string& op,
                            const std::vector<std::string>& errors) {
  ASSERT_TRUE(wellFormedResponse(run));
  Json response = parseResponse(run);
  EXPECT_EQ(response.value("ok", true), false) << response;
  EXPECT_EQ(response.value("op", ""), op) << response;
  EXPECT_NE(std::find(errors.begin(), errors.end(), response.value("error", "")), errors.end())
      << response;
  EXPECT_FALSE(response.contains("screenshot")) << "a picture of a server that died";
}

class ServerLossTest : public ::testing::Test {
 protected:
  void startDesktop(DesktopOptions options = {}) {
    ASSERT_TRUE(desktop_.start(options)) << desktop_.startLog();
  }

  // A fixture on the desktop, focused, so that the screen has content and typing a target.
  FixtureWindow focusedFixture(PixelRect rect) {
    FixtureWindow w = desktop_.startFixture({.geometry = rect, .args = {"--animate"}});
    EXPECT_TRUE(w.ready());
    if (w.ready()) {
      EXPECT_TRUE(desktop_.x().activate(w.window()));
    }
    return w;
  }

  // Kills the server once `moment` holds, while the helper still runs; the run's outcome.
  RunResult killServerWhen(BackgroundRun& run, const std::function<bool()>& moment) {
    EXPECT_TRUE(run.started());
    EXPECT_TRUE(waitUntil([&] { return moment() || !run.running(); }, 30s));
    EXPECT_TRUE(run.running()) << "the run ended before the server could be killed under it";
    desktop_.killServer();
    return run.finish(30s);
  }

  TestDesktop desktop_;
  TempDir temp_;  // the helper's temporary directory
};

struct ScreenshotCase {
  const char* name;
  bool composite;
  int settleMs;
  bool excludeFixture;  // leave the fixture out: the compositing path
  enum Moment { kConnected, kWorkerConnected, kToolFileMade } moment;
};

TEST_F(ServerLossTest, InTheMiddleOfAScreenshot) {
  const ScreenshotCase cases[] = {
      {"during the settle pause", true, 3000, false, ScreenshotCase::kConnected},
      {"while the screen is read", true, 0, false, ScreenshotCase::kWorkerConnected},
      {"while windows are composed", true, 0, true, ScreenshotCase::kWorkerConnected},
      {"while the screenshot tool runs", false, 0, false, ScreenshotCase::kToolFileMade},
  };
  for (const ScreenshotCase& c : cases) {
    SCOPED_TRACE(c.name);
    startDesktop({.width = 3360, .height = 1080, .composite = c.composite});
    FixtureWindow w = focusedFixture({300, 200, 1600, 700});
    ASSERT_TRUE(w.ready());
    Json capture = {{"format", "png"}, {"max_long_side", 3360}};
    if (c.excludeFixture) capture["exclude_window_ids"] = {w.window()};
    Json request = {{"op", "screenshot"}, {"settle_ms", c.settleMs}, {"capture", capture}};

    BackgroundRun run(desktop_.display(), request.dump(),
                      {.env = {{"XDG_RUNTIME_DIR", temp_.path()}}});
    std::optional<std::chrono::steady_clock::time_point> connectedSince;
    RunResult result = killServerWhen(run, [&] {
      switch (c.moment) {
        case ScreenshotCase::kConnected:
          // Well into the pause: the connection is set up by then.
          if (run.openSockets() >= 1 && !connectedSince) {
            connectedSince = std::chrono::steady_clock::now();
          }
          return connectedSince && std::chrono::steady_clock::now() - *connectedSince > 500ms;
        case ScreenshotCase::kWorkerConnected:
          // The capture worker opens a connection of its own beside the main one.
          return run.openSockets() >= 2;
        case ScreenshotCase::kToolFileMade:
          return !entries(temp_.path()).empty();
      }
      return false;
    });
    expectLostServerAnswer(result, "screenshot", {"display_connection_lost", "capture_failed"});
    EXPECT_TRUE(entries(temp_.path()).empty()) << "a temporary file was left behind";
  }
}

TEST_F(ServerLossTest, InTheMiddleOfADrag) {
  startDesktop();
  FixtureWindow w = focusedFixture({100, 100, 800, 600});
  ASSERT_TRUE(w.ready());
  std::optional<PixelRect> r = desktop_.x().windowRect(w.window());
  ASSERT_TRUE(r);
  Json request = {{"op", "drag"},       {"x", r->x + 10},     {"y", r->y + 10},
                  {"to_x", r->x + 700}, {"to_y", r->y + 500}, {"settle_ms", 0}};
  BackgroundRun run(desktop_.display(), request.dump());
  RunResult result = killServerWhen(run, [&] {
    std::vector<int> held = desktop_.x().buttonsDown();
    return std::find(held.begin(), held.end(), 1) != held.end();
  });
  expectLostServerAnswer(result, "drag", {"display_connection_lost"});
}

TEST_F(ServerLossTest, InTheMiddleOfTyping) {
  startDesktop();
  FixtureWindow w = focusedFixture({100, 100, 800, 600});
  ASSERT_TRUE(w.ready());
  w.clearEvents();
  // Characters of the keymap, capitals (Shift held) and characters bound to spare keycodes.
  std::string text;
  for (int i = 0; i < 20; ++i) text += "Zwei \u00e9\u20ac\u4e2d Ab ";
  Json request = {{"op", "type"}, {"text", text}, {"settle_ms", 0}};
  BackgroundRun run(desktop_.display(), request.dump());
  RunResult result = killServerWhen(run, [&] { return w.eventsNamed("key_press").size() >= 20; });
  expectLostServerAnswer(result, "type", {"display_connection_lost"});
}

// Typing that would go on for seconds after the server died answers as soon as the next event
// meets the broken connection, not after sleeping through every remaining pause.
TEST_F(ServerLossTest, TypingAnswersSoonAfterTheServerDied) {
  startDesktop();
  FixtureWindow w = focusedFixture({100, 100, 800, 600});
  ASSERT_TRUE(w.ready());
  constexpr size_t kCharacters = 1500;
  std::string text;
  for (size_t i = 0; i < kCharacters; ++i) text += static_cast<char>('a' + i % 26);
  Json request = {{"op", "type"}, {"text", text}, {"settle_ms", 0}};
  const auto startedAt = std::chrono::steady_clock::now();
  BackgroundRun run(desktop_.display(), request.dump());
  std::chrono::steady_clock::time_point killedAt;
  RunResult result = killServerWhen(run, [&] {
    killedAt = std::chrono::steady_clock::now();
    return killedAt - startedAt >= 1s;
  });
  const auto answeredAfter = std::chrono::steady_clock::now() - killedAt;
  expectLostServerAnswer(result, "type", {"display_connection_lost"});
  // The pauses after the characters alone would keep a sleeping run going this long.
  const auto remainingPauses = kCharacters * input::kAfterCharacter - (killedAt - startedAt);
  ASSERT_GT(remainingPauses, 5s);
  EXPECT_LT(answeredAfter, remainingPauses / 4)
      << "answered " << std::chrono::duration_cast<std::chrono::milliseconds>(answeredAfter).count()
      << " ms after the server died";
}

}  // namespace
}  // namespace zivra::testing
