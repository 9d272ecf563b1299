// What running the screenshot tool needs from the operating system: a private temporary file,
// the helper's own directory, and a child process waited for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zivra::platform {

// Where temporary files go: $XDG_RUNTIME_DIR when set (private to the user), else $TMPDIR, else
// /tmp. Empty variables count as unset.
std::string temporaryDirectory();

// The running process's id.
int64_t processId();

// Whole milliseconds since 1970-01-01 UTC.
uint64_t millisecondsSince1970();

// The directory holding the running executable (/proc/self/exe); empty when it cannot be read.
std::string executableDirectory();

// A file this process created, removed again when the object goes. Movable, not copyable.
class OwnedFile {
 public:
  // Creates the file empty with mode 0600, exclusively and without following a symbolic link
  // (O_CREAT | O_EXCL | O_NOFOLLOW): anything already at `path`, a file or a link, makes this
  // fail and is left alone, so a name that others can predict is never written through.
  static std::optional<OwnedFile> create(const std::string& path);
  ~OwnedFile();
  OwnedFile(OwnedFile&& other) noexcept;
  OwnedFile& operator=(OwnedFile&&) = delete;
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  explicit OwnedFile(std::string path) : path_(std::move(path)) {}
  std::string path_;  // empty once moved from
};

// Runs the program at `path` with `arguments` (argv[0] is the path), inheriting the standard
// streams, environment and working directory, and waits for it without a time limit. Its exit
// status; none when it could not be started or was ended by a signal. A stop request (SIGTERM,
// SIGINT, SIGHUP) that arrives meanwhile ends the program, sets *stopped and gives none, so the
// caller can clean up and end the run itself.
std::optional<int> runAndWait(const std::string& path, const std::vector<std::string>& arguments,
                              bool* stopped = nullptr);

}  // namespace zivra::platform
