// zivra-frames: the frame source of zivra-mcp's live view and recordings. Reads commands on
// standard input and writes frames on standard output (frames/protocol.h) until its input ends.
#include <unistd.h>

#include <csignal>

#include "frames/frame_loop.h"
#include "frames/video_recorder.h"
#include "platform/platform.h"

int main() {
  // A reader that went away shows as a failed write, which ends the loop.
  std::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<zivra::platform::Platform> platform = zivra::platform::choosePlatform();
  if (!platform->connected()) return 1;
  return zivra::frames::runFrameLoop(
      *platform, STDIN_FILENO, STDOUT_FILENO,
      [](const zivra::frames::RecordWanted& wanted, const zivra::frames::FrameSettings&) {
        return zivra::frames::VideoRecorder::create(wanted);
      });
}
