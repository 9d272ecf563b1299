/*
 * Works out the state of a recording folder from its contents, so that a recording can continue
 * where an earlier one ended. Entries are reached through an open directory descriptor, without
 * following links. repairFolder() belongs first: it cuts unfinished lines and deletes leftover
 * pictures, which folderBytes() would otherwise count and nextStepNumber() would take numbers
 * from.
 */
#include "record/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace zivra::record {
namespace {

constexpr std::string_view kPicturePrefix = "step-";

// Calls `visit` with each name in the folder and its status (not following links).
void forEachEntry(int directoryFd, const std::function<void(const std::string&, const struct stat&)>& visit) {
  // Opening "." again gives the walk its own read position and a descriptor that closedir() may
  // close, so directoryFd stays usable for the next walk.
  int fd = ::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status{};
    if (::fstatat(directoryFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) visit(name, status);
  }
  ::closedir(dir);
}

bool appendedTo(const std::string& name) {
  return name == kStepsFile || name == kTraceFile || (name.size() > 4 && name.ends_with(".vtt"));
}

// A picture's temporary file: "step-000012.jpg." and six more characters.
bool leftoverPicture(const std::string& name) {
  // Seven is the dot plus six characters. "step-000012.jpg.Ab3xYz" has 22 characters, a dot at
  // index 15 and a stem ending in ".jpg"; the finished "step-000012.jpg" has no dot at that place
  // and is kept.
  if (!name.starts_with(kPicturePrefix) || name.size() < 7) return false;
  std::string_view stem = std::string_view(name).substr(0, name.size() - 7);
  return name[name.size() - 7] == '.' && (stem.ends_with(".jpg") || stem.ends_with(".png"));
}

// The offset just past the last line end in the file, by reading backwards from its end.
off_t endOfLastLine(int fd, off_t size) {
  char buffer[4096];
  off_t end = size;
  while (end > 0) {
    off_t start = std::max<off_t>(0, end - static_cast<off_t>(sizeof buffer));
    ssize_t n = ::pread(fd, buffer, static_cast<size_t>(end - start), start);
    if (n <= 0) return size;  // unreadable: left as it is
    for (ssize_t i = n - 1; i >= 0; --i) {
      // For "ab\ncd" the line end is at index 2 and the result is 3; a file that ends with a line
      // end gives its full size.
      if (buffer[i] == '\n') return start + i + 1;
    }
    end = start;
  }
  return 0;
}

// The last whole line of steps.jsonl.
std::string lastLine(int directoryFd) {
  int fd = ::openat(directoryFd, kStepsFile, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  struct stat status{};
  std::string line;
  if (::fstat(fd, &status) == 0 && status.st_size > 0) {
    off_t end = endOfLastLine(fd, status.st_size);
    // Searching from end - 1 skips the line's own line end. For "a\nbc\n", end is 5, the search
    // over the first four bytes gives 2, and the line is "bc\n".
    off_t start = end > 0 ? endOfLastLine(fd, end - 1) : 0;
    line.resize(static_cast<size_t>(end - start));
    if (::pread(fd, line.data(), line.size(), start) != static_cast<ssize_t>(line.size())) line.clear();
  }
  ::close(fd);
  return line;
}

bool exists(int directoryFd, const std::string& name) {
  struct stat status{};
  return ::fstatat(directoryFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

int repairFolder(int directoryFd) {
  int failure = 0;
  std::vector<std::string> leftovers;
  forEachEntry(directoryFd, [&](const std::string& name, const struct stat& status) {
    // Only collected here and deleted after the walk, so that the directory does not change while
    // it is being read.
    if (leftoverPicture(name)) leftovers.push_back(name);
    if (!S_ISREG(status.st_mode) || !appendedTo(name) || status.st_size == 0) return;
    int fd = ::openat(directoryFd, name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      failure = errno;
      return;
    }
    off_t end = endOfLastLine(fd, status.st_size);
    // A file holding nothing but an unfinished line is cut to zero bytes. A failure is remembered
    // and the walk goes on to the other files.
    if (end != status.st_size && ::ftruncate(fd, end) != 0) failure = errno;
    ::close(fd);
  });
  for (const std::string& name : leftovers) ::unlinkat(directoryFd, name.c_str(), 0);
  return failure;
}

uint64_t nextStepNumber(int directoryFd) {
  uint64_t highest = 0;
  // With exceptions turned off, an empty or malformed line gives a value that is not an object,
  // and the number then comes from the pictures alone.
  Json last = Json::parse(lastLine(directoryFd), nullptr, false);
  if (last.is_object() && last.contains("step") && last["step"].is_number_unsigned()) {
    highest = last["step"].get<uint64_t>();
  }
  // A picture is written before the line that names it, so a process that ended in between leaves
  // a number found only in a file name. Counting it keeps the next step from replacing that
  // picture.
  forEachEntry(directoryFd, [&](const std::string& name, const struct stat&) {
    if (!name.starts_with(kPicturePrefix)) return;
    // Parsing stops at the first character that is not a digit: "step-000012.jpg" gives 12.
    uint64_t number = std::strtoull(name.c_str() + kPicturePrefix.size(), nullptr, 10);
    highest = std::max(highest, number);
  });
  return highest + 1;
}

int64_t folderBytes(int directoryFd) {
  int64_t total = 0;
  forEachEntry(directoryFd, [&](const std::string&, const struct stat& status) {
    if (S_ISREG(status.st_mode)) total += status.st_size;
  });
  return total;
}

std::pair<std::string, std::string> nextVideoNames(int directoryFd) {
  std::pair<std::string, std::string> names{"screen.webm", "actions.vtt"};
  // Both names must be free so that the pair shares one number: with "screen.webm" and
  // "actions-2.vtt" present, the result is number 3.
  for (int n = 2; exists(directoryFd, names.first) || exists(directoryFd, names.second); ++n) {
    names = {"screen-" + std::to_string(n) + ".webm", "actions-" + std::to_string(n) + ".vtt"};
  }
  return names;
}

}  // namespace zivra::record
