/*
 * Relays local X connections from a display number it claims for itself to a real server, and
 * holds one chosen connection open without answering it. The constructor claims the number and
 * starts a single thread, which runs one poll loop over the wake pipe, the listening socket and
 * the forwarded sockets. The destructor ends that loop through the pipe and joins the thread
 * before it closes the descriptors the two share.
 */
#include "tests/faults/stalling_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace zivra::testing {
namespace {

// Local displays listen on /tmp/.X11-unix/X<N> and are claimed by the lock file /tmp/.X<N>-lock
// holding the owner's pid, which X servers respect while that process lives. TCP is no choice:
// the suite may run in a network namespace whose loopback is down.
constexpr const char* kSocketDir = "/tmp/.X11-unix";
constexpr int kFirstDisplay = 500;
constexpr int kLastDisplay = 999;

std::string socketPath(int display) {
  return std::string(kSocketDir) + "/X" + std::to_string(display);
}
std::string lockPath(int display) { return "/tmp/.X" + std::to_string(display) + "-lock"; }

int unixSocket(const std::string& path, bool listening) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  auto* generic = reinterpret_cast<sockaddr*>(&address);
  bool ok = listening ? bind(fd, generic, sizeof(address)) == 0 && listen(fd, 8) == 0
                      : connect(fd, generic, sizeof(address)) == 0;
  if (!ok) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// For ":7" the server socket is /tmp/.X11-unix/X7. On failure the constructor returns early with
// display_ empty and no thread started, which the destructor allows for.
StallingProxy::StallingProxy(const std::string& display, int stalled)
    : serverSocket_(socketPath(std::stoi(display.substr(1)))), stalled_(stalled) {
  if (pipe2(wake_, O_CLOEXEC) != 0) return;
  mkdir(kSocketDir, 01777);
  for (int n = kFirstDisplay; n <= kLastDisplay && listener_ < 0; ++n) {
    // O_EXCL lets only one process create the lock, so a number whose lock file exists is passed
    // over.
    int lock = open(lockPath(n).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (lock < 0) continue;
    char pid[16];
    int length = snprintf(pid, sizeof(pid), "%10d\n", static_cast<int>(getpid()));
    bool written = write(lock, pid, static_cast<size_t>(length)) == length;
    close(lock);
    if (written) listener_ = unixSocket(socketPath(n), /*listening=*/true);
    // The lock is given back when the socket could not be set up, so that a number not in use does
    // not stay claimed.
    if (listener_ < 0) {
      unlink(lockPath(n).c_str());
      continue;
    }
    number_ = n;
    display_ = ":" + std::to_string(n);
  }
  if (display_.empty()) return;
  thread_ = std::thread([this] { run(); });
}

StallingProxy::~StallingProxy() {
  if (thread_.joinable()) {
    char byte = 0;
    (void)!write(wake_[1], &byte, 1);
    thread_.join();
  }
  for (int fd : {listener_, wake_[0], wake_[1]}) {
    if (fd >= 0) close(fd);
  }
  if (number_ >= 0) {
    // The socket goes before the lock: once the lock is gone, another process may claim the number
    // and bind the same path.
    unlink(socketPath(number_).c_str());
    unlink(lockPath(number_).c_str());
  }
}

void StallingProxy::run() {
  std::map<int, int> peer;  // each forwarded socket and the other end of its pair
  std::vector<int> held;    // the stalled connection
  int accepted = 0;
  for (;;) {
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const auto& [fd, other] : peer) fds.push_back({fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0) break;
    if (fds[1].revents & POLLIN) {
      int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        // With stalled_ 2, the first connection is forwarded, the second held and the third
        // forwarded. A held socket is never polled, so its client's bytes stay unread.
        if (++accepted == stalled_) {
          held.push_back(client);
        } else if (int server = unixSocket(serverSocket_, /*listening=*/false); server >= 0) {
          peer[client] = server;
          peer[server] = client;
        } else {
          close(client);
        }
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      // An earlier turn of this loop may have closed this socket together with its pair; its poll
      // result is then stale.
      if (fds[i].revents == 0 || !peer.contains(fds[i].fd)) continue;
      char buffer[65536];
      ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
      int other = peer[fds[i].fd];
      bool ok = n > 0;
      for (ssize_t done = 0; ok && done < n;) {
        ssize_t w = write(other, buffer + done, static_cast<size_t>(n - done));
        ok = w > 0;
        done += ok ? w : 0;
      }
      if (!ok) {
        // One end closed: close both.
        peer.erase(fds[i].fd);
        peer.erase(other);
        close(fds[i].fd);
        close(other);
      }
    }
  }
  // Both ends of a pair are keys, so closing the keys closes each socket once.
  for (const auto& [fd, other] : peer) close(fd);
  for (int fd : held) close(fd);
}

}  // namespace zivra::testing
