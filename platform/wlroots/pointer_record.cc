/*
 * Keeps the pointer's last position in a small file under XDG_RUNTIME_DIR, bound to one compositor
 * socket. The constructor works out the file's path and the socket's identity; reading accepts
 * only a record bearing that identity, and writing replaces the whole record. When the socket or
 * the directory cannot be determined, the path stays empty and both do nothing.
 */
#include "platform/wlroots/pointer_record.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include "platform/files.h"

namespace zivra::platform::wlroots {
namespace {

constexpr size_t kMaxRecordBytes = 256;

}  // namespace

std::string waylandSocketPath(const std::string& display) {
  std::string name = display;
  if (name.empty()) name = environmentValue("WAYLAND_DISPLAY").value_or("");
  if (name.empty()) name = "wayland-0";
  if (name.front() == '/') return name;
  std::optional<std::string> runtime = environmentValue("XDG_RUNTIME_DIR");
  if (!runtime || runtime->empty()) return {};
  return *runtime + "/" + name;
}

PointerRecord::PointerRecord(const std::string& socketPath) {
  std::optional<std::string> runtime = environmentValue("XDG_RUNTIME_DIR");
  struct stat socket {};
  if (!runtime || runtime->empty() || socketPath.empty() || stat(socketPath.c_str(), &socket) != 0) return;
  // A socket created anew at the same path differs here, which voids the old position. The text
  // has no spaces, so it reads back as one word.
  identity_ = std::to_string(socket.st_dev) + ":" + std::to_string(socket.st_ino) + ":" +
              std::to_string(socket.st_ctim.tv_sec) + "." + std::to_string(socket.st_ctim.tv_nsec);
  // One record per socket path; the hash keeps the file name short and free of slashes.
  path_ = *runtime + "/zivra/pointer-" + std::to_string(std::hash<std::string>{}(socketPath));
}

std::optional<Point> PointerRecord::last() const {
  if (path_.empty()) return std::nullopt;
  std::optional<std::string> text = readFileBytes(path_, kMaxRecordBytes);
  if (!text) return std::nullopt;
  // Four numbers of at most 20 digits and three separators take 83 characters at most.
  char identity[128] = {};
  double x = 0;
  double y = 0;
  if (std::sscanf(text->c_str(), "%127s %lf %lf", identity, &x, &y) != 3) return std::nullopt;
  if (identity_ != identity || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  return Point{x, y};
}

bool PointerRecord::remember(const Point& point) const {
  if (path_.empty() || !std::isfinite(point.x) || !std::isfinite(point.y)) return false;
  const size_t slash = path_.rfind('/');
  if (!makeDirectories(path_.substr(0, slash))) return false;
  char numbers[64];
  // 17 significant digits bring a double back exactly; two of at most 24 characters fit the
  // buffer.
  std::snprintf(numbers, sizeof numbers, " %.17g %.17g\n", point.x, point.y);
  return replaceFile(path_, identity_ + numbers);
}

}  // namespace zivra::platform::wlroots
