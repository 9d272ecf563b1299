// The fixed pauses between synthesised events, and the end of an input operation's events.
#pragma once

#include <chrono>

#include "platform/input_events.h"

namespace zivra::input {

// Sleeps `duration` on the calling thread. When the run is asked to stop meanwhile, the sink has
// let go of everything it held, and the run ends with the failure "interrupted". A broken
// connection ends the run the same way, at once; the response then names the lost connection.
void pause(platform::InputSink& sink, std::chrono::microseconds duration);

// Lets the sink release what it holds and put back what it changed; ends the run with
// "interrupted" when a stop request arrived while the operation's events were being made.
void finishInput(platform::InputSink& sink);

}  // namespace zivra::input
