// Processes of this machine as /proc shows them, and starting a program detached from us.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zivra::platform {

// The command name (/proc/PID/comm: at most 15 bytes, not necessarily UTF-8) of a live process;
// none when no process has that id or it has already exited (a zombie). Ids below 1 name none.
std::optional<std::string> liveProcessName(int32_t pid);

// The values of the named variables in the process's environment at the time it started, in the
// order of `names`; an element is none when the variable is unset or the environment cannot be
// read (another user's process, a kernel thread, a process that is gone).
std::vector<std::optional<std::string>> processEnvironmentValues(
    int32_t pid, const std::vector<std::string_view>& names);

// How to start a program that outlives us.
struct LaunchRequest {
  std::vector<std::string> argv;  // argv[0] is searched on PATH unless it holds a "/"
  std::optional<std::string> workingDirectory;
  // Variables added to (or replacing those of) our own environment.
  std::vector<std::pair<std::string, std::string>> environment;
  // When not empty, this variable is set to the started program's own process id.
  std::string pidVariable;
};

// Starts the program in a session of its own, with standard input, output and error on
// /dev/null and no other descriptor of ours, and returns once it is executing (0) or could not
// be (the errno value of the step that failed: changing directory, finding or executing the
// program, or creating the process). The program is not waited for. Safe to call from any
// thread.
int launchProgram(const LaunchRequest& request);

}  // namespace zivra::platform
