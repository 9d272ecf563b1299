/*
 * Registers listeners for activity records, delivers each record to them, and prepares call
 * arguments with a person's typed text masked. One mutex guards the listener list and both
 * counters, and publish() holds it while the listeners run, so a listener that calls any method of
 * the same log deadlocks.
 */
#include "mcp/activity.h"

#include <algorithm>

namespace zivra::mcp {

std::string_view sourceName(Source source) { return source == Source::kPerson ? "person" : "agent"; }

Json shownArguments(const Json& arguments, Source source) {
  if (source != Source::kPerson || !arguments.is_object()) return arguments;
  Json shown = arguments;
  if (auto text = shown.find("text"); text != shown.end() && text->is_string()) {
    // Unicode characters: every byte of UTF-8 but a continuation byte starts one.
    size_t characters = 0;
    // For example, "é" is the bytes C3 A9: C3 is counted, A9 is not, giving 1.
    for (unsigned char c : text->get_ref<const std::string&>()) characters += (c & 0xC0) != 0x80;
    *text = Json{{"characters", characters}};
  }
  return shown;
}

uint64_t ActivityLog::subscribe(Listener listener) {
  std::lock_guard lock(mutex_);
  uint64_t id = nextSubscription_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

// Waits for a publish() under way on another thread, so the listener is not called again once this
// returns. An unknown number removes nothing.
void ActivityLog::unsubscribe(uint64_t subscription) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const auto& entry) { return entry.first == subscription; });
}

void ActivityLog::publish(const Activity& activity) {
  std::lock_guard lock(mutex_);
  for (const auto& [id, listener] : listeners_) listener(activity);
}

bool ActivityLog::watched() {
  std::lock_guard lock(mutex_);
  return !listeners_.empty();
}

uint64_t ActivityLog::nextCall() {
  std::lock_guard lock(mutex_);
  return nextCall_++;
}

}  // namespace zivra::mcp
