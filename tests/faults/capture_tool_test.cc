// Faults around the screenshot tool, which the helper runs when the server has no Composite:
// the tool missing, failing, killed or writing rubbish; a temporary directory that cannot take
// the file; a file or link already at the temporary path; the helper stopped while the tool
// runs. The answer is "capture_failed" with the state snapshot (or a picture when nothing went
// wrong), and no temporary file is ever left behind or written through a link.
#include "platform/capture_tool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/backends.h"
#include "platform/files.h"
#include "tests/desktop/desktop.h"
#include "tests/faults/background_run.h"
#include "tests/faults/stalling_proxy.h"

namespace zivra::testing {
namespace {

using namespace std::chrono_literals;

// The names in a directory (none when it cannot be read).
std::vector<std::string> entries(const std::string& dir) {
  return platform::directoryEntries(dir).value_or(std::vector<std::string>{});
}

namespace fs = std::filesystem;

constexpr const char* kScreenshot =
    R"({"op":"screenshot","settle_ms":0,"capture":{"max_long_side":200}})";
bool writeExecutable(const std::string& path, const std::string& text, mode_t mode = 0755) {
  return writeFile(path, text) && chmod(path.c_str(), mode) == 0;
}

void expectCaptureFailed(const RunResult& run) {
  ASSERT_TRUE(wellFormedResponse(run));
  Json response = parseResponse(run);
  EXPECT_EQ(response.value("ok", true), false) << response;
  EXPECT_EQ(response.value("error", ""), "capture_failed") << response;
  for (const char* key : {"op", "version", "display", "frontmost", "secure_input", "cursor"}) {
    EXPECT_TRUE(response.contains(key)) << key << " missing in " << response;
  }
  EXPECT_FALSE(response.contains("screenshot")) << response;
}

void expectPicture(const RunResult& run) {
  ASSERT_TRUE(wellFormedResponse(run));
  Json response = parseResponse(run);
  EXPECT_EQ(response.value("ok", false), true) << response;
  EXPECT_TRUE(response.contains("screenshot")) << response;
}

// A copy of the helper in a directory of its own, beside whatever screenshot tool a case puts
// there (the helper looks for the tool beside itself).
class HelperCopy {
 public:
  HelperCopy() {
    std::error_code error;
    fs::copy_file(zivraPath(), path(), error);
    ok_ = !error;
  }
  bool ok() const { return ok_; }
  std::string path() const { return dir_.file("zivra"); }
  std::string tool() const { return dir_.file(capture::kScreenshotToolName); }
  bool copyRealTool() {
    std::error_code error;
    fs::copy_file(realTool(), tool(), error);
    return !error;
  }
  static std::string realTool() {
    return fs::path(zivraPath()).parent_path() / capture::kScreenshotToolName;
  }

 private:
  TempDir dir_;
  bool ok_ = false;
};

// One server without Composite for the whole suite: every capture goes through the tool.
class CaptureToolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    desktop_ = new TestDesktop;
    if (!desktop_->start({.width = 800, .height = 600, .composite = false})) {
      startLog_ = desktop_->startLog();
    }
  }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(desktop_->running()) << startLog_;
    ASSERT_FALSE(desktop_->x().hasExtension("Composite"));
  }

  static RunResult capture(const std::string& program, const Env& env) {
    return desktop_->run({program, kScreenshot}, env);
  }

  static TestDesktop* desktop_;
  static std::string startLog_;
  TempDir temp_;  // the helper's temporary directory
};

TestDesktop* CaptureToolTest::desktop_ = nullptr;
std::string CaptureToolTest::startLog_;

struct ToolCase {
  const char* name;
  enum Kind { kRealTool, kMissing, kScript, kDirectory } kind;
  std::string script = "";  // $6 is the file the tool is to write
  mode_t mode = 0755;
};

TEST_F(CaptureToolTest, AToolThatIsMissingFailsOrIsKilledLeavesNothingBehind) {
  const std::string pngSignature = R"(printf '\211PNG\r\n\032\n' > "$6"; )";
  const ToolCase cases[] = {
      {"the real tool", ToolCase::kRealTool},
      {"no tool", ToolCase::kMissing},
      {"a tool that cannot be executed", ToolCase::kScript, "#!/bin/sh\nexit 0\n", 0644},
      {"a directory where the tool should be", ToolCase::kDirectory},
      {"a tool that fails", ToolCase::kScript, "#!/bin/sh\nexit 1\n"},
      {"a tool killed before it writes", ToolCase::kScript, "#!/bin/sh\nkill -KILL $$\n"},
      {"a tool killed half way through the file", ToolCase::kScript,
       "#!/bin/sh\n" + pngSignature + "kill -KILL $$\n"},
      {"a tool that ends by SIGTERM", ToolCase::kScript, "#!/bin/sh\nkill -TERM $$\n"},
      {"a tool that writes no image", ToolCase::kScript,
       "#!/bin/sh\nprintf 'not a picture' > \"$6\"\nexit 0\n"},
      {"a tool that writes a truncated PNG", ToolCase::kScript,
       "#!/bin/sh\n" + pngSignature + "printf '\\0\\0\\0\\rIHDR\\0\\0' >> \"$6\"\nexit 0\n"},
      {"a tool that swaps the file for a link", ToolCase::kScript,
       "#!/bin/sh\nrm -f \"$6\"\nln -s /etc/passwd \"$6\"\nexit 0\n"},
      {"a tool that removes the file", ToolCase::kScript, "#!/bin/sh\nrm -f \"$6\"\nexit 0\n"},
  };
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.name);
    HelperCopy helper;
    ASSERT_TRUE(helper.ok());
    switch (c.kind) {
      case ToolCase::kRealTool:
        ASSERT_TRUE(helper.copyRealTool());
        break;
      case ToolCase::kMissing:
        break;
      case ToolCase::kScript:
        ASSERT_TRUE(writeExecutable(helper.tool(), c.script, c.mode));
        break;
      case ToolCase::kDirectory:
        ASSERT_EQ(mkdir(helper.tool().c_str(), 0755), 0);
        break;
    }
    RunResult run = capture(helper.path(), {{"XDG_RUNTIME_DIR", temp_.path()}});
    if (c.kind == ToolCase::kRealTool) {
      expectPicture(run);
    } else {
      expectCaptureFailed(run);
    }
    EXPECT_EQ(entries(temp_.path()), std::vector<std::string>{}) << "left behind";
  }
  EXPECT_EQ(readFile("/etc/passwd").value_or("").find("\x89PNG"), std::string::npos);
}

TEST_F(CaptureToolTest, ATemporaryDirectoryThatCannotTakeTheFile) {
  // Permission bits do not stop root, so each place fails for a reason that does.
  TempDir scratch;
  const std::string regularFile = scratch.file("a-file");
  ASSERT_TRUE(writeFile(regularFile, "unchanged"));
  struct {
    const char* name;
    Env env;
  } cases[] = {
      {"a regular file", {{"XDG_RUNTIME_DIR", regularFile}}},
      {"a directory that does not exist", {{"XDG_RUNTIME_DIR", scratch.file("missing/dir")}}},
      {"a read-only file system", {{"XDG_RUNTIME_DIR", "/proc"}}},
      {"a path too long for the system", {{"XDG_RUNTIME_DIR", "/" + std::string(5000, 'd')}}},
      {"TMPDIR a regular file, XDG_RUNTIME_DIR empty",
       {{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", regularFile}}},
      {"TMPDIR a regular file, XDG_RUNTIME_DIR unset",
       {{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", regularFile}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectCaptureFailed(capture(zivraPath(), c.env));
    EXPECT_EQ(readFile(regularFile), "unchanged");
    EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"a-file"});
  }
  // The same run with a directory that works takes the picture: the failures above are the
  // directory's doing.
  expectPicture(capture(zivraPath(), {{"XDG_RUNTIME_DIR", temp_.path()}}));
  EXPECT_EQ(entries(temp_.path()), std::vector<std::string>{});
}

// The temporary file's name holds the process id and the time in milliseconds. A run held at a
// gate has a known process id before it starts, so every name it could pick in the next half
// minute can be taken beforehand: by a link to a file of someone else's, by a dangling link
// (which an ordinary create would follow and make), or by a file.
TEST_F(CaptureToolTest, ANameAlreadyTakenIsNeverWrittenThrough) {
  enum Taker { kNothing, kLinkToFile, kDanglingLink, kFile };
  const struct {
    const char* name;
    Taker taker;
  } cases[] = {
      {"nothing there (control)", kNothing},
      {"a link to another file", kLinkToFile},
      {"a dangling link", kDanglingLink},
      {"a file", kFile},
  };
  constexpr uint64_t kBefore = 1'000, kAfter = 30'000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp, elsewhere;
    const std::string victim = elsewhere.file("victim");
    ASSERT_TRUE(writeFile(victim, "victim"));
    const std::string missing = elsewhere.file("would-be-made");

    BackgroundRun run(desktop_->display(), kScreenshot,
                      {.env = {{"XDG_RUNTIME_DIR", temp.path()}}, .gated = true});
    ASSERT_TRUE(run.started());
    uint64_t now = platform::millisecondsSince1970();
    size_t taken = 0;
    if (c.taker != kNothing) {
      for (uint64_t ms = now - kBefore; ms <= now + kAfter; ++ms) {
        std::string path = temp.file(capture::shotFileName(run.pid(), ms));
        bool made = c.taker == kLinkToFile     ? symlink(victim.c_str(), path.c_str()) == 0
                    : c.taker == kDanglingLink ? symlink(missing.c_str(), path.c_str()) == 0
                                               : writeFile(path, "taken");
        ASSERT_TRUE(made) << path;
        ++taken;
      }
    }
    ASSERT_TRUE(run.release());
    RunResult result = run.finish(60s);
    ASSERT_FALSE(result.timedOut);
    ASSERT_LT(result.seconds, (kAfter - 5'000) / 1000.0) << "the run outlived the names taken";

    if (c.taker == kNothing) {
      expectPicture(result);
    } else {
      expectCaptureFailed(result);
    }
    EXPECT_EQ(readFile(victim), "victim");
    EXPECT_FALSE(fs::exists(fs::symlink_status(missing)));
    // Nothing of ours was made, and nothing of theirs removed.
    EXPECT_EQ(entries(temp.path()).size(), taken);
    if (c.taker == kFile) {
      EXPECT_EQ(readFile(temp.file(capture::shotFileName(run.pid(), now))), "taken");
    }
  }
}

// The exclusive create that the tool's file is made with, directly.
TEST(OwnedFileTest, CreatesOnlyWhereNothingIsAndRemovesOnlyWhatItMade) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("victim"), "victim"));
  ASSERT_TRUE(writeFile(dir.file("file"), "file"));
  ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("directory").c_str(), 0700), 0);
  ASSERT_EQ(symlink(dir.file("directory").c_str(), dir.file("link-to-directory").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  for (const char* name :
       {"file", "link", "dangling", "directory", "link-to-directory", "fifo", "nowhere/x"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(platform::OwnedFile::create(dir.file(name)).has_value());
  }
  EXPECT_EQ(readFile(dir.file("victim")), "victim");
  EXPECT_EQ(readFile(dir.file("file")), "file");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("nowhere"))));
  EXPECT_TRUE(fs::is_symlink(dir.file("link")));
  EXPECT_TRUE(fs::is_symlink(dir.file("dangling")));

  const std::string fresh = dir.file("fresh.png");
  {
    std::optional<platform::OwnedFile> file = platform::OwnedFile::create(fresh);
    ASSERT_TRUE(file);
    struct stat info;
    ASSERT_EQ(lstat(fresh.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 0);
    // Moved, it is removed once, by its new owner.
    platform::OwnedFile moved(std::move(*file));
    file.reset();
    EXPECT_TRUE(fs::exists(fresh));
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(fresh)));
}

// Stopped while the tool runs, the helper still removes its file. The tool here waits a moment
// before it does its work, so the stop lands while it runs.
TEST_F(CaptureToolTest, StoppedWhileTheToolRunsLeavesNoFile) {
  const struct {
    const char* name;
    int signal;
    bool wholeGroup;  // as a terminal's Ctrl-C does; else the helper alone, as a supervisor does
  } cases[] = {
      {"SIGTERM to the helper", SIGTERM, false},
      {"SIGINT to the helper", SIGINT, false},
      {"SIGHUP to the helper", SIGHUP, false},
      {"SIGTERM to the process group", SIGTERM, true},
      {"SIGINT to the process group", SIGINT, true},
  };
  HelperCopy helper;
  ASSERT_TRUE(helper.ok());
  ASSERT_TRUE(writeExecutable(
      helper.tool(), "#!/bin/sh\nsleep 1\nexec '" + HelperCopy::realTool() + "' \"$@\"\n"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    BackgroundRun run(desktop_->display(), kScreenshot,
                      {.env = {{"XDG_RUNTIME_DIR", temp.path()}}, .program = helper.path()});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(waitUntil([&] { return !entries(temp.path()).empty() || !run.running(); }, 20s));
    ASSERT_TRUE(run.running());
    if (c.wholeGroup) {
      EXPECT_TRUE(run.signal(c.signal));
    } else {
      EXPECT_EQ(kill(run.pid(), c.signal), 0);
    }
    RunResult result = run.finish(20s);
    EXPECT_TRUE(answeredOrStopped(result, {c.signal}));
    // The tool may outlive a helper stopped alone; give it the time it needs to finish.
    EXPECT_TRUE(waitUntil([&] { return entries(temp.path()).empty(); }, 5s))
        << "left behind: " << ::testing::PrintToString(entries(temp.path()));
  }
}

// The in-process capture worker outlives its bound (its connection stalls in setup), so the
// tool takes over while the worker still runs. A stop that comes once the tool has made its
// picture, while the helper reads it, must still be collected by the run: one "interrupted"
// line and no file left, not the signal's default action on the worker's thread. To hold the
// helper in that read, the tool's file is swapped for a pipe that the test fills after the
// signal.
TEST(CaptureWorkerTest, StoppedWhileTheWorkerStillRunsLeavesNoFile) {
  TestDesktop desktop;
  ASSERT_TRUE(desktop.start({.width = 800, .height = 600})) << desktop.startLog();
  ASSERT_TRUE(desktop.x().hasExtension("Composite"));
  // The helper's own connection comes first, the worker's second, the tool's third.
  StallingProxy proxy(desktop.display(), 2);
  ASSERT_FALSE(proxy.display().empty());
  HelperCopy helper;
  ASSERT_TRUE(helper.ok());
  TempDir marks;
  const std::string picture = marks.file("picture.png");
  const std::string toolDone = marks.file("tool-done");
  ASSERT_TRUE(writeExecutable(
      helper.tool(), "#!/bin/sh\n'" + HelperCopy::realTool() + "' \"$@\" || exit $?\nmv \"$6\" '" +
                         picture + "' && mkfifo -m 600 \"$6\" && : > '" + toolDone + "'\n"));
  TempDir temp;
  BackgroundRun run(desktop.display(), kScreenshot,
                    {.env = {{"XDG_RUNTIME_DIR", temp.path()}, {"DISPLAY", proxy.display()}},
                     .program = helper.path()});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(
      waitUntil([&] { return fs::exists(toolDone) || !run.running(); },
                std::chrono::seconds(static_cast<int>(capture::kCompositorTimeoutSeconds)) + 20s));
  ASSERT_TRUE(run.running());
  // The main connection and the worker's, still waiting; the tool's is gone.
  ASSERT_EQ(run.openSockets(), 2);
  std::vector<std::string> made = entries(temp.path());
  ASSERT_EQ(made.size(), 1u);
  std::this_thread::sleep_for(200ms);  // the helper opens the pipe and waits in it
  EXPECT_EQ(kill(run.pid(), SIGTERM), 0);
  std::this_thread::sleep_for(200ms);
  // The picture goes through the pipe, unless the helper is gone and nobody reads.
  int fifo = open(temp.file(made[0]).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fifo >= 0) {
    std::optional<std::string> bytes = readFile(picture);
    EXPECT_TRUE(bytes);
    fcntl(fifo, F_SETFL, 0);
    if (bytes) {
      EXPECT_EQ(write(fifo, bytes->data(), bytes->size()), static_cast<ssize_t>(bytes->size()));
    }
    close(fifo);
  }
  RunResult result = run.finish(20s);
  ASSERT_TRUE(wellFormedResponse(result));
  EXPECT_EQ(parseResponse(result).value("error", ""), "interrupted") << result.out;
  EXPECT_TRUE(waitUntil([&] { return entries(temp.path()).empty(); }, 5s))
      << "left behind: " << ::testing::PrintToString(entries(temp.path()));
}

}  // namespace
}  // namespace zivra::testing
