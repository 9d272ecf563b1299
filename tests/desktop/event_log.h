// The test side of a fixture's event log: one JSON object per line, appended by the fixture as
// input arrives, read back incrementally by the test.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zivra::testing {

using Json = nlohmann::json;

class EventLogReader {
 public:
  EventLogReader() = default;
  explicit EventLogReader(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  // Every complete line so far, parsed, oldest first (a malformed line is a discarded value),
  // unless cleared. Re-reads the log on each call.
  const std::vector<Json>& events();
  // The events whose "event" is `name`.
  std::vector<Json> eventsNamed(const std::string& name);
  // Polls the log until `done(events())` holds; false if `timeout` passes first.
  bool waitForEvents(const std::function<bool(const std::vector<Json>&)>& done,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Waits until at least `count` events named `name` have arrived.
  bool waitForEvent(const std::string& name, size_t count = 1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Forgets the events read so far; later calls see only newer ones.
  void clear();

 private:
  std::string path_;
  size_t readOffset_ = 0;
  std::string partialLine_;
  std::vector<Json> events_;
};

}  // namespace zivra::testing
