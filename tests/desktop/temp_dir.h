// Scratch directories and small file helpers for tests.
#pragma once

#include <optional>
#include <string>

namespace zivra::testing {

// A fresh directory under $TMPDIR (else /tmp), removed with everything in it on destruction.
// path() is empty when the directory could not be made. Not copyable, not movable.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes `text` to `path`, replacing it. False on any error.
bool writeFile(const std::string& path, const std::string& text);
// The whole file, or none if it cannot be read.
std::optional<std::string> readFile(const std::string& path);

}  // namespace zivra::testing
