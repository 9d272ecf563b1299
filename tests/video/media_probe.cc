/*
 * Runs ffprobe and ffmpeg as child processes and turns what they print into values a test can
 * compare. The functions share no state: each starts its own process, and those that examine a
 * video need just its path. The output is read as JSON for the stream's properties, as raw bytes
 * for a picture and as text lines for frame times. A fixture can ask haveFfmpeg first and skip its
 * tests where the tools are absent.
 */
#include "tests/video/media_probe.h"

#include <nlohmann/json.hpp>

#include "tests/desktop/process.h"

namespace zivra::testing {

std::optional<ProbedVideo> probeVideo(const std::string& path, std::string* errors) {
  // -count_frames makes ffprobe decode the stream; without it nb_read_frames has no count.
  RunResult run = runProcess({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                              "stream=codec_name,width,height,nb_read_frames:format=duration", "-of", "json", path},
                             environmentWith({}));
  if (errors) *errors = run.err;
  if (run.status != 0) return std::nullopt;
  // With exceptions off, malformed output gives a discarded value, which contains no "streams" and
  // so ends in nullopt below.
  nlohmann::json out = nlohmann::json::parse(run.out, nullptr, false);
  if (!out.contains("streams") || out["streams"].empty()) return std::nullopt;
  const nlohmann::json& stream = out["streams"][0];
  ProbedVideo video;
  video.codec = stream.value("codec_name", "");
  video.width = stream.value("width", 0);
  video.height = stream.value("height", 0);
  // ffprobe writes this count as a JSON string, hence the string default and the conversion.
  video.frames = std::stoi(stream.value("nb_read_frames", "0"));
  if (out.contains("format") && out["format"].contains("duration")) {
    video.seconds = std::stod(out["format"]["duration"].get<std::string>());
  }
  return video;
}

std::optional<std::vector<uint8_t>> decodedFrame(const std::string& path, int index) {
  // The backslash keeps the comma inside eq() from ending the filter. Frames count from 0.
  RunResult run = runProcess({"ffmpeg", "-v", "error", "-i", path, "-vf", "select=eq(n\\," + std::to_string(index) + ")",
                              "-vsync", "0", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                             environmentWith({}));
  if (run.status != 0 || run.out.empty()) return std::nullopt;
  return std::vector<uint8_t>(run.out.begin(), run.out.end());
}

std::optional<double> lastFrameSeconds(const std::string& path) {
  RunResult run = runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                              "-of", "csv=p=0", path},
                             environmentWith({}));
  std::optional<double> last;
  size_t start = 0;
  while (start < run.out.size()) {
    size_t end = run.out.find('\n', start);
    // A last line without a line break still counts.
    if (end == std::string::npos) end = run.out.size();
    std::string line = run.out.substr(start, end - start);
    if (!line.empty() && line != "N/A") last = std::stod(line);
    start = end + 1;
  }
  return last;
}

bool haveFfmpeg() {
  return runProcess({"ffmpeg", "-version"}, environmentWith({})).status == 0 &&
         runProcess({"ffprobe", "-version"}, environmentWith({})).status == 0;
}

}  // namespace zivra::testing
