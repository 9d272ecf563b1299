// The file system and this process's environment, as the application lookup needs them. Paths
// are byte strings as the kernel takes them; nothing here interprets them as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zivra::platform {

// True iff something exists at the path, of any kind (a symbolic link counts by its target, so a
// dangling link does not exist).
bool fileExists(const std::string& path);

// True iff the path names a directory (following symbolic links).
bool isDirectory(const std::string& path);

// The names in the directory, one level, without "." and "..", in the order the system lists
// them; none when the directory cannot be opened.
std::optional<std::vector<std::string>> directoryEntries(const std::string& path);

// The path with every link and "." or ".." resolved; none when it does not exist.
std::optional<std::string> realPath(const std::string& path);

// The whole content of a regular file (files under /proc included); none when it cannot be
// opened or read, is not a regular file, or holds more than `maxBytes`. Never blocks on a FIFO.
std::optional<std::string> readFileBytes(const std::string& path, size_t maxBytes);

// The time the file or directory at the path was last modified, in nanoseconds since the epoch
// (following symbolic links); none when it does not exist.
std::optional<int64_t> modificationTime(const std::string& path);

// Replaces the file at `path` with `bytes` as one step: the bytes go to a new file (mode 0600)
// beside it, which is then renamed over the path, so a reader sees the old content or the new
// one, never a part. False when any step fails; nothing is left behind then.
bool replaceFile(const std::string& path, std::string_view bytes);

// Makes the directory and any missing parents, each new one with mode 0700 (private to the
// user, as cache directories are made). True iff the directory exists afterwards.
bool makeDirectories(const std::string& path);

// Writes all of `bytes` to the descriptor, going on after interruptions and short writes. False
// when a write fails (the reader is gone, the disk is full).
bool writeAll(int fd, std::string_view bytes);

// Reads exactly `length` bytes from the descriptor into `buffer`, going on after interruptions
// and short reads. False when the input ends first or a read fails.
bool readAll(int fd, void* buffer, size_t length);

// The value of one variable of this process's environment; none when unset.
std::optional<std::string> environmentValue(const char* name);

// The user's home directory: $HOME when set and not empty, else the password database entry;
// empty when neither is known.
std::string homeDirectory();

}  // namespace zivra::platform
