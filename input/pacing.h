// The fixed pauses between synthesised events, and the end of an input operation's events.
#pragma once

#include <chrono>
#include <optional>

#include "base/outcome.h"
#include "base/request.h"
#include "platform/input_events.h"

namespace zivra::input {

// Sleeps `duration` on the calling thread. When the run is asked to stop meanwhile, or the
// connection to the window system breaks, the sink lets go of everything it held and posts
// nothing more: the operation's remaining events and pauses pass at once, and finishInput()
// reports the stop.
inline void pause(platform::InputSink& sink, std::chrono::microseconds duration) { sink.pause(duration); }

// Lets the sink release what it holds and put back what it changed. The failure "interrupted"
// when a stop request arrived while the operation's events were being made; none otherwise.
std::optional<Outcome> finishInput(const Request& request, platform::InputSink& sink);

}  // namespace zivra::input
