#include "frames/jpeg_stream.h"

#include <cerrno>
#include <cstring>

#include "capture/encode.h"
#include "frames/protocol.h"
#include "platform/files.h"

namespace zivra::frames {

std::optional<std::string> JpegStream::consume(const CapturedFrame& frame) {
  std::optional<std::vector<uint8_t>> jpeg = capture::encode(frame.image, false, quality_);
  if (!jpeg) return std::string("the frame could not be encoded");
  FrameHeader header{frame.number, frame.image.width, frame.image.height, frame.bounds, jpeg->size()};
  std::string line = messageLine(header) + "\n";
  if (!platform::writeAll(fd_, line) ||
      !platform::writeAll(fd_, std::string_view(reinterpret_cast<const char*>(jpeg->data()), jpeg->size()))) {
    return std::string("writing frames: ") + std::strerror(errno);
  }
  return std::nullopt;
}

}  // namespace zivra::frames
