// A screen recording as a WebM file: VP8 video (libvpx) in libwebm's muxer, written as frames
// arrive so that a process killed at any moment leaves a file that decodes up to its last whole
// frame. Frames come only when the screen changed, so their times are irregular: each frame is
// shown from its own time until the next one's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/pixel_rows.h"

namespace zivra::video {

class WebmWriter {
 public:
  // A new video at `path` of frames `width` x `height` pixels (1 to 16384 each). The file is
  // created, never replaced: an existing file is an error. The error is a text naming the cause.
  static std::variant<std::unique_ptr<WebmWriter>, std::string> create(const std::string& path, int64_t width,
                                                                       int64_t height);
  // Finishes the video at its last frame's time when finish() was not called.
  ~WebmWriter();
  WebmWriter(const WebmWriter&) = delete;
  WebmWriter& operator=(const WebmWriter&) = delete;

  // Adds a frame (BGRX rows, any size: one of another size than the video's is scaled to it)
  // shown from `atMs` milliseconds after the video's start; the first frame is shown from 0
  // whatever its time. A time at or before the previous frame's is moved just after it. The
  // frame is on disk (in the kernel's cache) when this returns. Returns the failure's text (a
  // full disk, a write error); after one the writer only finishes.
  std::optional<std::string> addFrame(const platform::PixelRows& frame, int64_t atMs);

  // Ends the video at `endMs` (or its last frame, if later): the encoder is flushed, the index
  // and the lengths are written, and the file is closed. Returns the failure's text. Idempotent.
  std::optional<std::string> finish(int64_t endMs);

  int64_t width() const;
  int64_t height() const;
  // Bytes written to the file so far.
  int64_t bytesWritten() const;

  struct State;

 private:
  explicit WebmWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zivra::video
