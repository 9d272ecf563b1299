/*
 * Turns the answer of inputTrusted() into an optional whose presence alone carries meaning.
 */
#include "platform/event_source.h"

#include "platform/screen.h"

namespace zivra::platform {

std::optional<EventSource> createEventSource() {
  if (!inputTrusted()) return std::nullopt;
  return EventSource{};
}

}  // namespace zivra::platform
