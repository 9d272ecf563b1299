#include "tests/faults/stalling_proxy.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <vector>

namespace zivra::testing {
namespace {

// X over TCP: display N listens on port 6000 + N. Test servers run with -nolisten tcp, so the
// range above is ours to pick from.
constexpr int kX11Port = 6000;
constexpr int kFirstDisplay = 100;
constexpr int kLastDisplay = 999;

int connectUnix(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

StallingProxy::StallingProxy(const std::string& display, int stalled)
    : serverSocket_("/tmp/.X11-unix/X" + display.substr(1)), stalled_(stalled) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 || pipe2(wake_, O_CLOEXEC) != 0) return;
  for (int n = kFirstDisplay; n <= kLastDisplay; ++n) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(kX11Port + n));
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
      if (listen(listener_, 8) != 0) return;
      display_ = "127.0.0.1:" + std::to_string(n);
      break;
    }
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
        if (++accepted == stalled_) {
          held.push_back(client);
        } else if (int server = connectUnix(serverSocket_); server >= 0) {
          peer[client] = server;
          peer[server] = client;
        } else {
          close(client);
        }
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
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
  for (const auto& [fd, other] : peer) close(fd);
  for (int fd : held) close(fd);
}

}  // namespace zivra::testing
