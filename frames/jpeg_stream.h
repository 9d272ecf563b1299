// The live view's consumer: each frame as a JPEG file announced by its header line (see
// protocol.h), written to a descriptor.
#pragma once

#include "frames/consumer.h"

namespace zivra::frames {

class JpegStream : public FrameConsumer {
 public:
  // Writes to `fd` (not owned) with JPEG quality `quality` (0.1 ... 1).
  JpegStream(int fd, double quality) : fd_(fd), quality_(quality) {}

  // Fails when the frame cannot be encoded or the descriptor takes no more (the reader is gone).
  std::optional<std::string> consume(const CapturedFrame& frame) override;

 private:
  int fd_;
  double quality_;
};

// Writes all of the bytes, going on after interruptions; false when the descriptor fails.
bool writeAll(int fd, const void* data, size_t size);

}  // namespace zivra::frames
