// zivra-screencapture: the screenshot tool the helper falls back on. Writes a PNG of one display
// at full resolution, without the pointer, and prints nothing.
//
//   zivra-screencapture [-x] [-D N] [-t png] FILE
//
//   -x      accepted for compatibility; the tool never makes a sound
//   -D N    the display, counted from 1 in the helper's display order (default 1)
//   -t png  the file format; PNG is the only one
//   FILE    written in place: an existing file is truncated, a symbolic link is refused
//
// Exit status 0 when the file was written, 1 when no picture could be taken or written, 2 on a
// bad argument.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/png.h"
#include "displays/display.h"
#include "platform/platform.h"

namespace {

using zivra::displays::Display;

constexpr int kWritten = 0;
constexpr int kFailed = 1;
constexpr int kBadArgument = 2;

struct Arguments {
  int64_t display = 1;
  std::string path;
};

std::optional<Arguments> parse(int argc, char** argv) {
  Arguments arguments;
  bool havePath = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-x") continue;
    if (arg == "-D" && i + 1 < argc) {
      char* end = nullptr;
      errno = 0;
      long long n = std::strtoll(argv[++i], &end, 10);
      if (errno != 0 || end == argv[i] || *end != '\0' || n < 1) return std::nullopt;
      arguments.display = n;
    } else if (arg == "-t" && i + 1 < argc) {
      if (std::string_view(argv[++i]) != "png") return std::nullopt;
    } else if (!arg.empty() && arg.front() != '-' && !havePath) {
      arguments.path = arg;
      havePath = true;
    } else {
      return std::nullopt;
    }
  }
  if (!havePath) return std::nullopt;
  return arguments;
}

// The display numbered `number` (from 1) in the helper's order; a server that lists no monitors
// has one display, the root window.
std::optional<Display> displayNumbered(const zivra::displays::DisplayList& displays, int64_t number) {
  const std::vector<Display>& list = displays.all();
  if (list.empty() && number == 1) return displays.main();
  if (number > static_cast<int64_t>(list.size())) return std::nullopt;
  return list[static_cast<size_t>(number - 1)];
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads the display band by band and compresses each row as it arrives.
int writeShot(zivra::platform::Platform& platform, const Display& display, const std::string& path) {
  auto reader = platform.openScreenReader(display.id, {}, std::nullopt);
  if (!reader) return kFailed;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return kFailed;
  bool written = false;
  {
    zivra::capture::PngWriter png(reader->width(), reader->height(),
                                  [fd](const uint8_t* data, size_t size) { return writeAll(fd, data, size); });
    bool read = reader->read([&png](const zivra::platform::PixelRows& band) {
      for (int64_t y = 0; y < band.rows; ++y) png.writeRow(band.data + static_cast<size_t>(y) * band.stride);
    });
    written = read && png.finish();
  }
  if (::close(fd) != 0) written = false;
  return written ? kWritten : kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Arguments> arguments = parse(argc, argv);
  if (!arguments) return kBadArgument;
  // Without a window system there is no display to picture: the reader cannot be opened.
  std::unique_ptr<zivra::platform::Platform> platform = zivra::platform::choosePlatform();
  zivra::displays::Desktop desktop = zivra::displays::readDesktop(*platform);
  std::optional<Display> display = displayNumbered(desktop.displays, arguments->display);
  if (!display) return kFailed;
  return writeShot(*platform, *display, arguments->path);
}
