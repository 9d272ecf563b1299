/*
 * Ends an operation's events, turning a sink's unsuccessful finish into a failure that names the
 * operation.
 */
#include "input/pacing.h"

namespace zivra::input {

std::optional<Outcome> finishInput(const Request& request, platform::InputSink& sink) {
  if (sink.finish()) return std::nullopt;
  return Outcome::failure("interrupted", Json{{"op", request.op}});
}

}  // namespace zivra::input
