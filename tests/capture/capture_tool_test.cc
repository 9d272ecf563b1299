// The temporary file of the screenshot tool: its name, its directory and its exclusive creation.
#include "platform/capture_tool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "capture/backends.h"
#include "tests/desktop/temp_dir.h"

namespace zivra::platform {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(ShotFileNameTest, PidAndMillisecondsInDecimal) {
  EXPECT_EQ(capture::shotFileName(4242, 1700000000123), "zivra-shot-4242-1700000000123.png");
  // Zero milliseconds still print as one digit, and neither number is padded to a fixed width.
  EXPECT_EQ(capture::shotFileName(1, 0), "zivra-shot-1-0.png");
}

TEST(OwnedFileTest, CreatesAPrivateEmptyFileAndRemovesItAgain) {
  TempDir dir;
  const std::string path = dir.file("shot.png");
  {
    std::optional<OwnedFile> file = OwnedFile::create(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->path(), path);
    struct stat info {};
    // lstat looks at the name itself, so a symbolic link standing at the path would fail the
    // regular-file check below instead of being followed.
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The mask 07777 keeps the set-id and sticky bits as well, so the mode has to be exactly 0600
    // and not merely include it.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_size, 0);
    // Moving hands the removal on; the moved-from object removes nothing.
    std::optional<OwnedFile> moved(std::move(*file));
    // This destroys the moved-from object while the new owner is still alive. If the move had left
    // the path behind in it, the file would be gone by the next line.
    file.reset();
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(OwnedFileTest, NeverWritesThroughWhatIsAlreadyThere) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("target"), "keep"));
  ASSERT_TRUE(writeFile(dir.file("file.png"), "mine"));
  ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link.png").c_str()), 0);
  // The target of this link does not exist. A create that followed the link would make "nowhere",
  // which the check after the loop would notice.
  ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling.png").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.file("dir.png").c_str(), 0700), 0);
  for (const char* name : {"file.png", "link.png", "dangling.png", "dir.png"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(OwnedFile::create(dir.file(name)));
    // And nothing there was removed or followed.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir.file(name))));
  }
  EXPECT_EQ(readFile(dir.file("target")), "keep");
  EXPECT_EQ(readFile(dir.file("file.png")), "mine");
  EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere")));
  EXPECT_FALSE(OwnedFile::create(dir.file("missing/shot.png")));
}

TEST(TemporaryDirectoryTest, RuntimeDirectoryThenTmpdirThenTmp) {
  const struct {
    const char* runtime;  // null: unset
    const char* tmpdir;
    const char* expected;
  } cases[] = {
      {"/run/user/7", "/var/tmp", "/run/user/7"},
      {"", "/var/tmp", "/var/tmp"},
      {nullptr, "/var/tmp", "/var/tmp"},
      {nullptr, "", "/tmp"},
      {nullptr, nullptr, "/tmp"},
  };
  const char* savedRuntime = std::getenv("XDG_RUNTIME_DIR");
  const char* savedTmpdir = std::getenv("TMPDIR");
  // The values are copied because the pointers from getenv may stop being valid once setenv or
  // unsetenv changes the environment.
  std::optional<std::string> runtime = savedRuntime ? std::optional<std::string>(savedRuntime) : std::nullopt;
  std::optional<std::string> tmpdir = savedTmpdir ? std::optional<std::string>(savedTmpdir) : std::nullopt;
  auto set = [](const char* name, const char* value) {
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  };
  for (const auto& c : cases) {
    set("XDG_RUNTIME_DIR", c.runtime);
    set("TMPDIR", c.tmpdir);
    // An EXPECT lets the test go on after a mismatch, so the caller's environment is still
    // restored below.
    EXPECT_EQ(temporaryDirectory(), c.expected)
        << (c.runtime ? c.runtime : "(unset)") << " / " << (c.tmpdir ? c.tmpdir : "(unset)");
  }
  set("XDG_RUNTIME_DIR", runtime ? runtime->c_str() : nullptr);
  set("TMPDIR", tmpdir ? tmpdir->c_str() : nullptr);
}

TEST(RunAndWaitTest, ExitStatusOrNone) {
  EXPECT_EQ(runAndWait("/bin/sh", {"-c", "exit 0"}), 0);
  EXPECT_EQ(runAndWait("/bin/sh", {"-c", "exit 3"}), 3);
  // The shell kills itself with signal 9, so it ends without an exit status and the result is
  // none, as for a program that cannot be started.
  EXPECT_EQ(runAndWait("/bin/sh", {"-c", "kill -9 $$"}), std::nullopt);
  EXPECT_EQ(runAndWait("/nonexistent/tool", {}), std::nullopt);
}

}  // namespace
}  // namespace zivra::platform
