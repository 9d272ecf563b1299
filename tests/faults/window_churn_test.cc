// Windows that vanish between the moment the helper lists them and the moment it asks about
// them: while top-level windows are created, mapped, unmapped and destroyed as fast as the
// server takes it, and fixture processes holding windows of a known application are killed
// outright, the helper lists windows, describes the application under a point, activates a
// process that may be gone and captures the screen leaving out windows that may be gone. Every
// answer is one well-formed line, and the observing ops still succeed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktop/desktop.h"

namespace zivra::testing {
namespace {

using namespace std::chrono_literals;

constexpr PixelRect kArea{0, 0, 1200, 800};  // where the churning windows appear

// Window ids that existed a moment ago (most of them gone by the time anyone reads them).
class RecentWindows {
 public:
  void add(std::uint32_t window) {
    std::lock_guard lock(mutex_);
    windows_.push_back(window);
    if (windows_.size() > 64) windows_.pop_front();
  }
  std::vector<std::uint32_t> get() {
    std::lock_guard lock(mutex_);
    return {windows_.begin(), windows_.end()};
  }

 private:
  std::mutex mutex_;
  std::deque<std::uint32_t> windows_;
};

// Creates, titles, maps and destroys top-level windows on a connection of its own until
// destroyed: batches of six, half of them override-redirect (never framed, as menus are), each
// batch living for 0 to 4 ms, some unmapped before they are destroyed.
class WindowChurn {
 public:
  WindowChurn(const std::string& display, RecentWindows& recent)
      : connection_(xcb_connect(display.c_str(), nullptr)), recent_(recent) {
    if (xcb_connection_has_error(connection_) == 0) thread_ = std::thread([this] { run(); });
  }
  ~WindowChurn() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    xcb_disconnect(connection_);
  }
  WindowChurn(const WindowChurn&) = delete;
  WindowChurn& operator=(const WindowChurn&) = delete;

  bool running() const { return thread_.joinable(); }
  size_t made() const { return made_; }

 private:
  void run() {
    std::mt19937 random(7);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    auto intern = [&](const char* name) {
      xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
          connection_,
          xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
      xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
      std::free(reply);
      return atom;
    };
    const xcb_atom_t netWmName = intern("_NET_WM_NAME");
    const xcb_atom_t utf8 = intern("UTF8_STRING");
    while (!stop_ && xcb_connection_has_error(connection_) == 0) {
      std::vector<xcb_window_t> batch;
      for (int i = 0; i < 6; ++i) {
        xcb_window_t window = xcb_generate_id(connection_);
        uint32_t values[] = {0x3366cc + static_cast<uint32_t>(random() % 0x100), i % 2u};
        auto x = static_cast<int16_t>(kArea.x + static_cast<int>(random() % kArea.width));
        auto y = static_cast<int16_t>(kArea.y + static_cast<int>(random() % kArea.height));
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root, x, y,
                          static_cast<uint16_t>(40 + random() % 400),
                          static_cast<uint16_t>(40 + random() % 300), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        std::string title = "churn " + std::to_string(made_);
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, netWmName, utf8, 8,
                            static_cast<uint32_t>(title.size()), title.data());
        xcb_map_window(connection_, window);
        batch.push_back(window);
        recent_.add(window);
        ++made_;
      }
      xcb_flush(connection_);
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
      for (xcb_window_t window : batch) {
        if (random() % 3 == 0) xcb_unmap_window(connection_, window);
        xcb_destroy_window(connection_, window);
      }
      xcb_flush(connection_);
    }
  }

  xcb_connection_t* connection_;
  RecentWindows& recent_;
  std::atomic<bool> stop_ = false;
  std::atomic<size_t> made_ = 0;
  std::thread thread_;
};

class WindowChurnTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(mkdir(xdg_.file("data").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(xdg_.file("data/applications").c_str(), 0755), 0);
    entry_ = xdg_.file("data/applications/org.example.Churn.desktop");
    ASSERT_TRUE(writeFile(entry_, "[Desktop Entry]\nType=Application\nName=Churn\nExec=true\n"));
  }

  Env env() const {
    return {{"XDG_DATA_HOME", xdg_.file("data")}, {"XDG_DATA_DIRS", xdg_.file("none")}};
  }

  TempDir xdg_;
  std::string entry_;
};

TEST_F(WindowChurnTest, WindowsDestroyedBetweenListingAndQuery) {
  RecentWindows recent;
  WindowChurn churn(desktop().display(), recent);
  ASSERT_TRUE(churn.running());

  // Fixture processes of the application, each killed without warning soon after it is up.
  std::atomic<bool> stop = false;
  std::atomic<pid_t> lastFixture = 0;
  std::atomic<int> fixtures = 0;
  std::thread killer([&] {
    std::mt19937 random(11);
    while (!stop) {
      FixtureWindow w =
          desktop().startFixture({.title = "doomed",
                                  .geometry = PixelRect{static_cast<int>(random() % 800),
                                                        static_cast<int>(random() % 500), 300, 200},
                                  .env = {{"GIO_LAUNCHED_DESKTOP_FILE", entry_}}});
      if (!w.ready()) continue;
      recent.add(w.window());
      lastFixture = w.pid();
      ++fixtures;
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
      kill(w.pid(), SIGKILL);
    }
  });

  constexpr int kRounds = 30;
  std::mt19937 random(3);
  int runs = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int x = kArea.x + static_cast<int>(random() % kArea.width);
    int y = kArea.y + static_cast<int>(random() % kArea.height);
    std::vector<std::uint32_t> gone = recent.get();
    Json capture = {{"max_long_side", 400}, {"exclude_window_ids", gone}};
    if (round % 2 == 1) capture.update(Json{{"max_base64_bytes", 20000}});
    const Json requests[] = {
        {{"op", "windows"}, {"bundle_id", "org.example.Churn"}},
        {{"op", "probe"}, {"x", x}, {"y", y}},
        {{"op", "screenshot"}, {"settle_ms", 0}, {"capture", capture}},
        {{"op", "activate"}, {"pid", static_cast<int>(lastFixture)}},
        {{"op", "cursor_position"}, {"settle_ms", 0}},
    };
    for (const Json& request : requests) {
      SCOPED_TRACE(request.dump().substr(0, 200));
      RunResult run = desktop().runZivra(request.dump(), env());
      ++runs;
      ASSERT_TRUE(wellFormedResponse(run));
      Json response = parseResponse(run);
      EXPECT_EQ(response.value("op", ""), request["op"].get<std::string>()) << response;
      // Nothing here depends on the windows that vanished: every op answers as it always does.
      EXPECT_EQ(response.value("ok", false), true) << response.dump().substr(0, 400);
    }
  }
  stop = true;
  killer.join();
  RecordProperty("helper_runs", runs);
  RecordProperty("windows_churned", static_cast<int>(churn.made()));
  RecordProperty("fixtures_killed", fixtures.load());
  EXPECT_GT(churn.made(), 100u);
  EXPECT_GT(fixtures.load(), 0);
}

}  // namespace
}  // namespace zivra::testing
