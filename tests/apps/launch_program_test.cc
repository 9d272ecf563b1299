/*
 * Starts real programs through launchProgram and checks both sides of its contract. On success it
 * returns 0, and the child runs in its own session with the requested directory and environment
 * and only /dev/null open. On failure it returns the errno value that explains why the program did
 * not start. Since the child is detached, the first test learns about it from a file the child
 * writes and then from /proc.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <sstream>

#include "platform/files.h"
#include "platform/process.h"
#include "tests/desktop/temp_dir.h"
#include "tests/desktop/x_client.h"

namespace zivra::platform {
namespace {

using testing::readFile;
using testing::TempDir;

// Polls for a file the child writes last.
std::optional<std::string> waitForFile(const std::string& path) {
  // The closing newline marks a complete line, so a file caught half written is read again. When
  // the wait runs out, the last text read is returned, complete or not.
  std::optional<std::string> text;
  testing::waitUntil([&] {
    text = readFile(path);
    return text && !text->empty() && text->back() == '\n';
  });
  return text;
}

TEST(LaunchProgramTest, ChildIsDetachedAndInheritsNothing) {
  TempDir dir;
  // A descriptor of ours without close-on-exec: the child must not get it.
  int leaked = open("/dev/null", O_RDONLY);
  // Numbers 0 to 2 are replaced by /dev/null in the child, so a leak there could not be noticed.
  ASSERT_GE(leaked, 3);
  LaunchRequest request;
  // The final exec keeps the pid, so the number the shell wrote is still that of the sleep process
  // examined later.
  request.argv = {"sh", "-c",
                  "echo \"$$ $LAUNCH_PID $EXTRA $START $(pwd -P)\" > \"$OUT/ids\"; exec sleep 30"};
  request.workingDirectory = dir.path();
  request.environment = {{"OUT", dir.path()}, {"EXTRA", "added"}};
  request.pidVariable = "LAUNCH_PID";
  // START is set only in our own environment, not in the request. It can be removed right after
  // the launch, because the child has its own copy by then.
  setenv("START", "inherited", 1);
  EXPECT_EQ(launchProgram(request), 0);
  unsetenv("START");
  close(leaked);

  std::optional<std::string> ids = waitForFile(dir.file("ids"));
  ASSERT_TRUE(ids);
  std::istringstream fields(*ids);
  std::string pidText, launchPid, extra, start, cwd;
  fields >> pidText >> launchPid >> extra >> start >> cwd;
  EXPECT_EQ(pidText, launchPid) << "the pid variable names the started program itself";
  EXPECT_EQ(extra, "added");
  EXPECT_EQ(start, "inherited") << "our own environment is passed on";
  char real[PATH_MAX];
  // pwd -P prints the path with symbolic links resolved, so the expected path is resolved too.
  ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
  EXPECT_EQ(cwd, real);

  pid_t pid = std::stoi(pidText);
  ASSERT_TRUE(testing::waitUntil([&] { return liveProcessName(pid) == "sleep"; }));
  std::string proc = "/proc/" + pidText;
  // The kernel renames the process before it closes the shell's close-on-exec descriptors, so
  // the list is read until it stops holding them; a leaked descriptor stays for good.
  std::vector<std::string> fds;
  testing::waitUntil([&] {
    fds = directoryEntries(proc + "/fd").value_or(std::vector<std::string>{});
    std::sort(fds.begin(), fds.end());
    return fds == std::vector<std::string>{"0", "1", "2"};
  });
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
  for (const char* fd : {"0", "1", "2"}) {
    char target[PATH_MAX] = {};
    // readlink adds no terminating zero. The zeroed buffer with one byte held back supplies it.
    ASSERT_GT(readlink((proc + "/fd/" + fd).c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/dev/null") << "fd " << fd;
  }
  EXPECT_EQ(getsid(pid), pid) << "a session of its own";
  kill(pid, SIGTERM);
}

// The codes must come back from launchProgram itself, although some arise only when the program is
// about to be executed. An empty argv is answered with ENOENT as well.
TEST(LaunchProgramTest, ReportsWhyTheProgramCouldNotStart) {
  TempDir dir;
  ASSERT_TRUE(testing::writeFile(dir.file("not-executable"), "#!/bin/sh\n"));
  ASSERT_TRUE(testing::writeFile(dir.file("no-interpreter"), "echo hi\n"));
  // With the execute bit set the permission check passes, so the missing #! line is what gets
  // refused.
  ASSERT_EQ(chmod(dir.file("no-interpreter").c_str(), 0755), 0);
  struct {
    const char* label;
    std::vector<std::string> argv;
    std::optional<std::string> workingDirectory;
    int error;
  } cases[] = {
      {"runs", {"true"}, std::nullopt, 0},
      {"missing program on PATH", {"zivra-no-such-program"}, std::nullopt, ENOENT},
      {"missing absolute program", {"/nonexistent/program"}, std::nullopt, ENOENT},
      {"not executable", {dir.file("not-executable")}, std::nullopt, EACCES},
      // Without a #! line the kernel refuses the file; it is not handed to a shell instead.
      {"script without interpreter line", {dir.file("no-interpreter")}, std::nullopt, ENOEXEC},
      {"missing working directory", {"true"}, dir.file("missing"), ENOENT},
      {"empty argv", {}, std::nullopt, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    LaunchRequest request;
    request.argv = c.argv;
    request.workingDirectory = c.workingDirectory;
    EXPECT_EQ(launchProgram(request), c.error);
  }
}

}  // namespace
}  // namespace zivra::platform
