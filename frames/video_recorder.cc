/*
 * Records captured frames into a WebM file, timed in milliseconds from a start on the steady
 * clock. Creation settles the path and the start; the writer is made only at the first frame,
 * whose size it needs, and destruction finishes the file.
 */
#include "frames/video_recorder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace zivra::frames {

std::variant<std::unique_ptr<FrameConsumer>, std::string> VideoRecorder::create(const RecordWanted& wanted) {
  if (!wanted.path) return std::string("no video file named");
  // Checked now, so that the error comes at once; the writer makes the file exclusively later.
  struct stat status{};
  // Unlike stat, lstat does not follow links, so a dangling symbolic link counts as existing too.
  if (::lstat(wanted.path->c_str(), &status) == 0) return "creating " + *wanted.path + ": " + std::strerror(EEXIST);
  auto steadyNow = std::chrono::steady_clock::now();
  auto start = steadyNow;
  if (wanted.epochMs) {
    // The recording's wall-clock time 0 on the steady clock, which frames are stamped with.
    auto wallNow = std::chrono::system_clock::now();
    auto epoch = std::chrono::system_clock::time_point(std::chrono::milliseconds(*wanted.epochMs));
    // With an epoch 5000 ms ago, the start lies 5 s before steadyNow, and a frame captured now is
    // stamped about 5000.
    start = steadyNow - std::chrono::duration_cast<std::chrono::steady_clock::duration>(wallNow - epoch);
  }
  return std::unique_ptr<FrameConsumer>(new VideoRecorder(*wanted.path, start, !wanted.epochMs));
}

VideoRecorder::~VideoRecorder() {
  // Without a frame there is no writer to finish. The end is the present time, not the last
  // frame's, as a static screen sends no frames.
  if (writer_) writer_->finish(msSinceStart(std::chrono::steady_clock::now()));
}

int64_t VideoRecorder::msSinceStart(std::chrono::steady_clock::time_point at) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at - start_).count();
}

std::optional<std::string> VideoRecorder::consume(const CapturedFrame& frame) {
  if (!writer_) {
    auto made = video::WebmWriter::create(path_, frame.image.width, frame.image.height);
    if (auto* error = std::get_if<std::string>(&made)) return *error;
    writer_ = std::move(std::get<std::unique_ptr<video::WebmWriter>>(made));
    // Set before the frame is added below, so that the first frame gets time 0.
    if (startAtFirstFrame_) start_ = frame.capturedAt;
  }
  const capture::Image& image = frame.image;
  return writer_->addFrame(platform::PixelRows{image.pixels.get(), image.stride(), image.width, image.height},
                           msSinceStart(frame.capturedAt));
}

}  // namespace zivra::frames
