/*
 * Encodes each captured frame as JPEG and writes its header line, then the image bytes, to one
 * descriptor. The header carries the byte count, so encoding has to finish before anything is
 * written.
 */
#include "frames/jpeg_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "capture/encode.h"
#include "frames/protocol.h"

namespace zivra::frames {

bool writeAll(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    // A short write moves the pointer on: 4096 of 10000 bytes taken leave 5904 for the next round.
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> JpegStream::consume(const CapturedFrame& frame) {
  std::optional<std::vector<uint8_t>> jpeg = capture::encode(frame.image, false, quality_);
  if (!jpeg) return std::string("the frame could not be encoded");
  FrameHeader header{frame.number, frame.image.width, frame.image.height, frame.bounds, jpeg->size()};
  std::string line = messageLine(header) + "\n";
  if (!writeAll(fd_, line.data(), line.size()) || !writeAll(fd_, jpeg->data(), jpeg->size())) {
    return std::string("writing frames: ") + std::strerror(errno);
  }
  return std::nullopt;
}

}  // namespace zivra::frames
