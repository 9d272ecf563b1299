// What ffmpeg, an independent decoder, makes of a video file: for checks in tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zivra::testing {

struct ProbedVideo {
  std::string codec;  // "vp8"
  int width = 0;
  int height = 0;
  int frames = 0;  // frames decoded
  double seconds = 0;  // the container's length; 0 when it states none
};

// Decodes every frame of `path` with ffprobe; none when ffprobe fails or finds no video stream.
// `errors` receives what it reported.
std::optional<ProbedVideo> probeVideo(const std::string& path, std::string* errors = nullptr);

// Frame `index` of `path` decoded by ffmpeg to RGB (3 bytes a pixel, rows without padding).
std::optional<std::vector<uint8_t>> decodedFrame(const std::string& path, int index);

// The presentation time in seconds of the last frame of `path` that ffprobe decodes; none when
// it decodes none.
std::optional<double> lastFrameSeconds(const std::string& path);

// Whether ffmpeg and ffprobe can be run here.
bool haveFfmpeg();

}  // namespace zivra::testing
