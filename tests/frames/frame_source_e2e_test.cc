// zivra-frames on the test desktop, spoken to as zivra-mcp speaks to it: a first frame as soon as
// frames are wanted, then one only when the screen changed, never more than fps a second, the
// windows of excluded applications left out, nothing once frames are no longer wanted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "frames/protocol.h"
#include "tests/apps/apps_desktop.h"
#include "tests/capture/decode.h"

namespace zivra::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Message {
  std::variant<frames::FrameHeader, frames::RecordError> what;
  std::vector<uint8_t> jpeg;
  const frames::FrameHeader* header() const { return std::get_if<frames::FrameHeader>(&what); }
};

// The frame source as a child with its input and output on pipes, stopped by its process id.
class FrameSource {
 public:
  FrameSource(const std::string& display, const Env& env) {
    int in[2];
    int out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    Env all = env;
    all["DISPLAY"] = display;
    std::vector<std::string> strings = environmentWith(all);
    std::vector<char*> envp;
    for (std::string& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = std::string(ZIVRA_BINARY_DIR) + "/zivra-frames";
    char* argv[] = {program.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~FrameSource() {
    if (input_ >= 0) close(input_);
    // Only a child not yet reaped: kill(-1) would signal every process there is.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    close(output_);
  }

  void send(const frames::Command& command) {
    std::string line = frames::commandLine(command) + "\n";
    ASSERT_EQ(write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  // Ends its input: the source exits.
  void endInput() {
    close(input_);
    input_ = -1;
  }
  std::optional<int> exitStatus(milliseconds timeout) {
    auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(10'000);
    }
    return std::nullopt;
  }

  // The next message, or none within `timeout`.
  std::optional<Message> next(milliseconds timeout) {
    auto end = Clock::now() + timeout;
    size_t newline;
    while ((newline = buffer_.find('\n')) == std::string::npos) {
      if (!fill(end)) return std::nullopt;
    }
    std::string line = buffer_.substr(0, newline);
    buffer_.erase(0, newline + 1);
    std::optional<frames::SourceMessage> parsed = frames::parseMessage(line, 64 << 20);
    EXPECT_TRUE(parsed) << line;
    if (!parsed) return std::nullopt;
    Message message{*parsed, {}};
    if (const frames::FrameHeader* header = message.header()) {
      while (buffer_.size() < header->bytes) {
        if (!fill(end + std::chrono::seconds(5))) return std::nullopt;
      }
      message.jpeg.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(header->bytes));
      buffer_.erase(0, header->bytes);
    }
    return message;
  }

 private:
  bool fill(Clock::time_point end) {
    auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{output_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[65536];
    ssize_t n = read(output_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
};

class FrameSourceTest : public AppsDesktopTest {
 protected:
  // The frame's pixel at global point (x, y); frames here are the whole desktop at full size.
  static uint32_t at(const Decoded& picture, int x, int y) { return picture.rgb(x, y); }

  static std::optional<Decoded> picture(const Message& message) {
    std::optional<Decoded> decoded = decodeJpeg(message.jpeg);
    EXPECT_TRUE(decoded);
    if (decoded) {
      EXPECT_EQ(decoded->width, message.header()->width);
      EXPECT_EQ(decoded->height, message.header()->height);
    }
    return decoded;
  }
};

constexpr uint32_t kOrange = 0xe67e22;
constexpr uint32_t kBlue = 0x2e86c1;

TEST_F(FrameSourceTest, AFirstFrameAtOnceThenOnlyWhenTheScreenChanged) {
  FrameSource source(desktop().display(), xdgEnv());
  source.send(frames::FrameSettings{1280, 10, 0.9, {}});
  EXPECT_EQ(source.next(milliseconds(500)), std::nullopt) << "nothing before frames are wanted";
  source.send(frames::ViewWanted{true});
  std::optional<Message> first = source.next(milliseconds(5000));
  ASSERT_TRUE(first && first->header());
  // The main display (the whole 3360x1080 desktop), its longer side at 1280.
  EXPECT_EQ(first->header()->bounds, (Rect{0, 0, 3360, 1080}));
  EXPECT_EQ(first->header()->width, 1280);
  EXPECT_EQ(first->header()->height, 411);
  picture(*first);
  EXPECT_EQ(source.next(milliseconds(700)), std::nullopt) << "a static screen makes no frames";

  FixtureWindow window = desktop().startFixture({.geometry = PixelRect{300, 300, 600, 300}, .color = kOrange});
  ASSERT_TRUE(window.ready());
  std::optional<Message> changed;
  // The window's appearance may come in more than one frame; the last one shows it.
  for (int i = 0; i < 10; ++i) {
    std::optional<Message> m = source.next(milliseconds(changed ? 600 : 5000));
    if (!m) break;
    changed = m;
  }
  ASSERT_TRUE(changed && changed->header());
  EXPECT_GT(changed->header()->number, first->header()->number);
  std::optional<Decoded> shown = picture(*changed);
  ASSERT_TRUE(shown);
  EXPECT_LE(channelDistance(shown->rgb(600 * 1280 / 3360, 450 * 411 / 1080), kOrange), 12);

  // No longer wanted: nothing, however the screen changes; wanted again: a frame at once.
  source.send(frames::ViewWanted{false});
  window.stop();
  EXPECT_EQ(source.next(milliseconds(700)), std::nullopt);
  source.send(frames::ViewWanted{true});
  std::optional<Message> again = source.next(milliseconds(5000));
  ASSERT_TRUE(again && again->header());
  source.endInput();
  EXPECT_EQ(source.exitStatus(milliseconds(5000)), 0) << "the source ends with its input";
}

TEST_F(FrameSourceTest, NeverMoreThanFpsFramesASecond) {
  FixtureWindow animated = desktop().startFixture({.geometry = PixelRect{100, 100, 400, 300}, .args = {"--animate"}});
  ASSERT_TRUE(animated.ready());
  FrameSource source(desktop().display(), xdgEnv());
  source.send(frames::FrameSettings{640, 4, 0.5, {}});
  source.send(frames::ViewWanted{true});
  ASSERT_TRUE(source.next(milliseconds(5000)));
  // The window repaints 30 times a second; at most 4 frames a second come of it.
  int frames = 0;
  auto end = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < end) {
    if (source.next(std::chrono::duration_cast<milliseconds>(end - Clock::now()))) ++frames;
  }
  EXPECT_LE(frames, 9);
  EXPECT_GE(frames, 2) << "the changes are followed";
}

TEST_F(FrameSourceTest, WindowsOfExcludedApplicationsAreLeftOutOfEveryFrame) {
  std::string pad = addEntry("org.example.Pad", "Pad", "true");
  FixtureWindow hidden = fixtureOf(pad, {.title = "Hidden", .geometry = PixelRect{200, 200, 400, 300}, .color = kOrange});
  FixtureWindow shown = fixtureOf(addEntry("org.example.Other", "Other", "true"),
                                  {.title = "Shown", .geometry = PixelRect{1000, 200, 400, 300}, .color = kBlue});
  ASSERT_TRUE(hidden.ready() && shown.ready());
  FrameSource source(desktop().display(), xdgEnv());
  source.send(frames::FrameSettings{3360, 10, 0.9, {"org.example.Pad"}});
  source.send(frames::ViewWanted{true});
  std::optional<Message> first = source.next(milliseconds(5000));
  ASSERT_TRUE(first && first->header());
  std::optional<Decoded> picture = FrameSourceTest::picture(*first);
  ASSERT_TRUE(picture);
  EXPECT_GT(channelDistance(picture->rgb(400, 350), kOrange), 40) << "the excluded window is left out";
  EXPECT_LE(channelDistance(picture->rgb(1200, 350), kBlue), 12);
  // Leaving the window out must not itself look like a change of the screen: a static screen
  // stays without frames.
  for (int i = 0; i < 3 && source.next(milliseconds(400)); ++i) {
  }
  EXPECT_EQ(source.next(milliseconds(1000)), std::nullopt);
  // A new window of the application, too.
  FixtureWindow later = fixtureOf(pad, {.title = "Later", .geometry = PixelRect{2000, 300, 400, 300}, .color = kOrange});
  ASSERT_TRUE(later.ready());
  std::optional<Message> last;
  for (int i = 0; i < 10; ++i) {
    std::optional<Message> m = source.next(milliseconds(last ? 800 : 5000));
    if (!m) break;
    last = m;
  }
  ASSERT_TRUE(last && last->header());
  picture = FrameSourceTest::picture(*last);
  ASSERT_TRUE(picture);
  EXPECT_GT(channelDistance(picture->rgb(2200, 450), kOrange), 40);
  EXPECT_GT(channelDistance(picture->rgb(400, 350), kOrange), 40);
}

TEST_F(FrameSourceTest, ARecordingThatCannotStartIsReported) {
  FrameSource source(desktop().display(), xdgEnv());
  source.send(frames::FrameSettings{});
  source.send(frames::RecordWanted{"/nonexistent/screen.webm"});
  std::optional<Message> message = source.next(milliseconds(5000));
  ASSERT_TRUE(message);
  ASSERT_TRUE(std::holds_alternative<frames::RecordError>(message->what));
  EXPECT_FALSE(std::get<frames::RecordError>(message->what).why.empty());
}

}  // namespace
}  // namespace zivra::testing
