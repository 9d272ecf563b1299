// The frame source's video consumer: the frames of a recording into a WebM file
// (video/webm_writer.h), each at its capture time on the recording's clock, so that the video
// lines up with the recording's steps. The file is made at the first frame, whose size it takes;
// the video ends, its length reaching the moment it was stopped, when the consumer is dropped.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "frames/consumer.h"
#include "frames/protocol.h"
#include "video/webm_writer.h"

namespace zivra::frames {

class VideoRecorder : public FrameConsumer {
 public:
  // A recorder of the video `wanted` asks for (its path set). Fails when the file exists already.
  static std::variant<std::unique_ptr<FrameConsumer>, std::string> create(const RecordWanted& wanted);
  ~VideoRecorder() override;

  std::optional<std::string> consume(const CapturedFrame& frame) override;

 private:
  VideoRecorder(std::string path, std::chrono::steady_clock::time_point start, bool startAtFirstFrame)
      : path_(std::move(path)), start_(start), startAtFirstFrame_(startAtFirstFrame) {}
  int64_t msSinceStart(std::chrono::steady_clock::time_point at) const;

  const std::string path_;
  std::chrono::steady_clock::time_point start_;  // the video's time 0 on this process's clock
  bool startAtFirstFrame_;
  std::unique_ptr<video::WebmWriter> writer_;
};

}  // namespace zivra::frames
