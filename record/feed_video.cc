/*
 * Passes a recording's start and stop to the frame feed, with the epoch in milliseconds, and
 * routes the feed's failure reasons back to the recorder.
 */
#include "record/feed_video.h"

namespace zivra::record {

void FeedVideo::startVideo(const std::string& path, std::chrono::system_clock::time_point epoch) {
  auto epochMs = std::chrono::duration_cast<std::chrono::milliseconds>(epoch.time_since_epoch()).count();
  Recorder* recorder = &recorder_;
  feed_.record(path, epochMs, [recorder](const std::string& reason) { recorder->videoFailed(reason); });
}

void FeedVideo::stopVideo() { feed_.record(std::nullopt, std::nullopt, nullptr); }

}  // namespace zivra::record
