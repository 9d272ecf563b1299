// The helper's own threads. Each starts with the stop signals (see input_signals.h) blocked, so
// a stop request never lands on it: it waits for the main thread, which collects it in a pause
// or ends by it. A thread that kept them open would take the signal's default action in the
// middle of anything the main thread is doing, a temporary file or a held key left behind.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace zivra::platform {

// Runs `work` on a detached thread whose signal mask holds the stop signals back; the calling
// thread's mask is as before when this returns. None on success, else the reason no thread
// could be started (the system's message for the error).
std::optional<std::string> startDetachedThread(std::function<void()> work);

}  // namespace zivra::platform
