// Appends whole lines to the files of a folder from a process of its own, so that a line is in
// a file whole or not at all whatever happens to the server.
//
// A write(2) is not all-or-nothing: the kernel copies a large write page by page and stops
// between pages when the writing process is killed, and a full disk cuts a write short. So the
// server hands each line to a small child process (forked from it at start, before any thread)
// over a socket. A server killed with SIGKILL leaves the child a partial message at most, which
// it drops before it exits; a write the child finds cut short it takes back by truncating the
// file to its length before. The child ignores the stop signals and ends when the socket closes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zivra::record {

class LineAppender {
 public:
  // Forks the child for the folder open as `directoryFd` (which the child keeps; the caller may
  // close its own). Must be called while this process has a single thread. Returns the error
  // number when the child cannot be started.
  static std::variant<LineAppender, int> start(int directoryFd);

  LineAppender(LineAppender&& other) noexcept;
  LineAppender& operator=(LineAppender&& other) noexcept;
  LineAppender(const LineAppender&) = delete;
  LineAppender& operator=(const LineAppender&) = delete;
  // Closes the socket and waits for the child, which appends everything sent before it exits.
  ~LineAppender();

  // Appends `bytes` (whole lines) to the folder's file `name` (a plain name, no '/'), creating
  // it with mode 0600. Waits for the child: returns 0 once the bytes are in the file, else the
  // error number of the failed write (ENOSPC for a full disk), the file being left as it was.
  int append(std::string_view name, std::string_view bytes);

  // Closes the socket and waits for the child; later appends fail with EPIPE. Idempotent.
  void close();

 private:
  LineAppender(int socket, pid_t child) : socket_(socket), child_(child) {}

  int socket_ = -1;
  pid_t child_ = -1;
};

}  // namespace zivra::record
