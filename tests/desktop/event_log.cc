/*
 * Tails a growing log of JSON lines: each query parses only what was appended since the last one,
 * and the waits repeat such queries until a condition holds or time runs out.
 */
#include "tests/desktop/event_log.h"

#include <fstream>

#include "tests/desktop/x_client.h"

namespace zivra::testing {

const std::vector<Json>& EventLogReader::events() {
  std::ifstream log(path_, std::ios::binary);
  if (!log) return events_;
  log.seekg(static_cast<std::streamoff>(readOffset_));
  std::string chunk((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  // Counts an unfinished last line as read, since partialLine_ keeps it: an 8-byte line plus 4
  // bytes of the next advance this by 12.
  readOffset_ += chunk.size();
  partialLine_ += chunk;
  size_t start = 0;
  for (size_t end; (end = partialLine_.find('\n', start)) != std::string::npos; start = end + 1) {
    Json event =
        Json::parse(partialLine_.begin() + static_cast<std::ptrdiff_t>(start),
                    partialLine_.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    events_.push_back(std::move(event));  // a malformed line shows up as a discarded value
  }
  partialLine_.erase(0, start);
  return events_;
}

std::vector<Json> EventLogReader::eventsNamed(const std::string& name) {
  std::vector<Json> out;
  for (const Json& e : events()) {
    // value() throws on a non-object, such as a discarded line.
    if (e.is_object() && e.value("event", "") == name) out.push_back(e);
  }
  return out;
}

bool EventLogReader::waitForEvents(const std::function<bool(const std::vector<Json>&)>& done,
                                   std::chrono::milliseconds timeout) {
  return waitUntil([&] { return done(events()); }, timeout);
}

bool EventLogReader::waitForEvent(const std::string& name, size_t count,
                                  std::chrono::milliseconds timeout) {
  return waitUntil([&] { return eventsNamed(name).size() >= count; }, timeout);
}

void EventLogReader::clear() {
  // Catch up first, or lines already logged would return as new; a half-written one still appears
  // once completed.
  events();
  events_.clear();
}

}  // namespace zivra::testing
