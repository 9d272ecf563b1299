// The frame source's loop: reads commands (protocol.h) from one descriptor, watches the screen
// with X DAMAGE while any consumer wants frames, and when the screen changed captures the main
// display, at most `fps` times a second, and hands the frame to every consumer that is on.
// Nothing is watched or captured while no consumer is on; a static screen wakes nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "frames/consumer.h"
#include "frames/protocol.h"
#include "platform/platform.h"

namespace zivra::frames {

// Makes the video consumer of a recording as `wanted` says (its path is set) for frames of these
// settings, or says why it cannot.
using RecorderFactory = std::function<std::variant<std::unique_ptr<FrameConsumer>, std::string>(
    const RecordWanted& wanted, const FrameSettings& settings)>;

// Runs until the command descriptor ends or the output fails (its reader is gone), or the X
// server is lost. JPEG frames and record errors go to `outputFd`. A null `recorders` answers
// every record command with a record error. Returns the process's exit status: 0 when the
// commands ended, 1 otherwise. REQUIRES: `platform` is connected.
int runFrameLoop(platform::Platform& platform, int commandFd, int outputFd, const RecorderFactory& recorders);

}  // namespace zivra::frames
