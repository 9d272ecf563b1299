// The source of synthesised input events.
#pragma once

#include <optional>

namespace zivra::platform {

// Present when the server lets this client synthesise input (XTEST).
struct EventSource {};

// The event source, or none when input cannot be synthesised.
std::optional<EventSource> createEventSource();

}  // namespace zivra::platform
