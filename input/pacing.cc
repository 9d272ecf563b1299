#include "input/pacing.h"

#include "app/globals.h"
#include "app/request.h"

namespace zivra::input {
namespace {

[[noreturn]] void failInterrupted() { app::fail("interrupted", Json{{"op", app::op}}); }

}  // namespace

void pause(platform::InputSink& sink, std::chrono::microseconds duration) {
  if (!sink.pause(duration)) failInterrupted();
}

void finishInput(platform::InputSink& sink) {
  if (!sink.finish()) failInterrupted();
}

}  // namespace zivra::input
