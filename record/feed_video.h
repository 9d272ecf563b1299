// The video of a recording from the server's frame source (mcp/frame_feed.h): the source writes
// the screen to the recording's file while asked to, and says so when it had to stop.
#pragma once

#include "mcp/frame_feed.h"
#include "record/recorder.h"

namespace zivra::record {

class FeedVideo : public VideoSource {
 public:
  // `feed` and `recorder` must outlive this; the recorder hears of a video the source stopped.
  FeedVideo(mcp::FrameFeed& feed, Recorder& recorder) : feed_(feed), recorder_(recorder) {}

  void startVideo(const std::string& path, std::chrono::system_clock::time_point epoch) override;
  void stopVideo() override;

 private:
  mcp::FrameFeed& feed_;
  Recorder& recorder_;
};

}  // namespace zivra::record
