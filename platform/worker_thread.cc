#include "platform/worker_thread.h"

#include <system_error>
#include <thread>

#include "platform/input_signals.h"

namespace zivra::platform {

std::optional<std::string> startDetachedThread(std::function<void()> work) {
  // A new thread inherits its creator's mask: blocked here, it is blocked there from the first
  // instruction on, with no window in which a signal could reach it.
  StopSignals heldBack;
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& error) {
    return error.code().message();
  }
  return std::nullopt;
}

}  // namespace zivra::platform
