#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace zivra::platform {
namespace {

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// A path with a NUL byte names no file: the system would read it only up to the NUL, which is
// a different path from the one asked about.
bool nameable(const std::string& path) { return path.find('\0') == std::string::npos; }

}  // namespace

bool fileExists(const std::string& path) {
  struct stat info;
  return nameable(path) && stat(path.c_str(), &info) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat info;
  return nameable(path) && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::vector<std::string>> directoryEntries(const std::string& path) {
  if (!nameable(path)) return std::nullopt;
  std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
}

std::optional<std::string> realPath(const std::string& path) {
  if (!nameable(path)) return std::nullopt;
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

std::optional<std::string> readFileBytes(const std::string& path, size_t maxBytes) {
  if (!nameable(path)) return std::nullopt;
  // O_NONBLOCK keeps a FIFO that happens to carry a matching name from stalling the run; the
  // regular-file test below then refuses it.
  FdCloser file{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0) return std::nullopt;
  struct stat info;
  if (fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (info.st_size > 0 && static_cast<size_t>(info.st_size) > maxBytes) return std::nullopt;
  std::string bytes;
  char buffer[16384];
  for (;;) {
    ssize_t n = read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    // Files under /proc report size 0, so the limit is enforced while reading as well.
    if (bytes.size() + static_cast<size_t>(n) > maxBytes) return std::nullopt;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

std::optional<int64_t> modificationTime(const std::string& path) {
  struct stat info;
  if (!nameable(path) || stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

bool replaceFile(const std::string& path, std::string_view bytes) {
  if (!nameable(path)) return false;
  std::string temporary = path + ".XXXXXX";
  // mkstemp creates the file exclusively with mode 0600: nobody else's file is ever written.
  FdCloser file{mkostemp(temporary.data(), O_CLOEXEC)};
  if (file.fd < 0) return false;
  bool written = true;
  while (!bytes.empty()) {
    ssize_t n = write(file.fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool makeDirectories(const std::string& path) {
  if (!nameable(path) || path.empty()) return false;
  if (isDirectory(path)) return true;
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !makeDirectories(path.substr(0, slash))) {
    return false;
  }
  // Another process may make it in the meantime; either way it exists then.
  return mkdir(path.c_str(), 0700) == 0 || isDirectory(path);
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool readAll(int fd, void* buffer, size_t length) {
  auto* at = static_cast<char*>(buffer);
  while (length > 0) {
    ssize_t n = ::read(fd, at, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return {};
}

}  // namespace zivra::platform
