#include "video/webm_writer.h"

#include <fcntl.h>
#include <libyuv/convert.h>
#include <libyuv/scale_argb.h>
#include <unistd.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "mkvmuxer/mkvmuxer.h"

namespace zivra::video {
namespace {

constexpr int64_t kMaxSide = 16384;
constexpr uint64_t kNsPerMs = 1'000'000;
// A key frame at least this often, so that a player seeking into the video decodes a bounded
// run of frames; in between, only what changed is coded.
constexpr int64_t kKeyFrameIntervalMs = 10'000;
// Clusters of at most a second: the muxer starts the next one after it.
constexpr uint64_t kClusterNs = 1'000 * kNsPerMs;
// Text must stay readable: coarser quantisers blur it more than they save.
constexpr unsigned kMaxQuantizer = 40;
constexpr unsigned kTargetKbps = 1500;

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The muxer's output: straight to the file with write(2), so that every frame reaches the kernel
// before AddFrame returns, and positioned writes for the sizes filled in at the end.
class FileWriter : public mkvmuxer::IMkvWriter {
 public:
  explicit FileWriter(int fd) : fd_(fd) {}
  ~FileWriter() override {
    if (fd_ >= 0) ::close(fd_);
  }
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  mkvmuxer::int32 Write(const void* buffer, mkvmuxer::uint32 length) override {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < length) {
      ssize_t n = ::pwrite(fd_, bytes + done, length - done, position_ + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = ENOSPC;
        error_ = errnoText("writing the video");
        return -1;
      }
      done += static_cast<size_t>(n);
    }
    position_ += static_cast<off_t>(length);
    if (position_ > end_) end_ = position_;
    return 0;
  }
  mkvmuxer::int64 Position() const override { return position_; }
  mkvmuxer::int32 Position(mkvmuxer::int64 position) override {
    if (position < 0) return -1;
    position_ = position;
    return 0;
  }
  bool Seekable() const override { return true; }
  void ElementStartNotify(mkvmuxer::uint64, mkvmuxer::int64) override {}

  // Closes the file; false (with error() set) when closing reports a failed write.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0 && error_.empty()) error_ = errnoText("closing the video");
    return error_.empty();
  }
  const std::string& error() const { return error_; }
  int64_t end() const { return end_; }

 private:
  int fd_;
  off_t position_ = 0;
  off_t end_ = 0;
  std::string error_;
};

struct Encoder {
  vpx_codec_ctx_t codec{};
  bool open = false;
  ~Encoder() {
    if (open) vpx_codec_destroy(&codec);
  }
};

struct ImageOwner {
  vpx_image_t* image = nullptr;
  ~ImageOwner() {
    if (image) vpx_img_free(image);
  }
};

}  // namespace

struct WebmWriter::State {
  std::string path;
  int64_t width = 0;
  int64_t height = 0;
  FileWriter file;
  mkvmuxer::Segment segment;
  uint64_t track = 0;
  Encoder encoder;
  ImageOwner image;
  std::vector<uint8_t> scaled;  // a frame of another size, scaled to the video's
  bool framesAdded = false;
  bool failed = false;
  bool finished = false;
  int64_t lastMs = -1;
  int64_t lastKeyMs = 0;

  explicit State(int fd) : file(fd) {}

  // Moves the encoder's output into the muxer. False on a muxer (write) failure.
  bool drain() {
    vpx_codec_iter_t iterator = nullptr;
    while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&encoder.codec, &iterator)) {
      if (packet->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      bool key = (packet->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
      uint64_t ns = static_cast<uint64_t>(packet->data.frame.pts) * kNsPerMs;
      if (!segment.AddFrame(static_cast<const uint8_t*>(packet->data.frame.buf), packet->data.frame.sz, track, ns,
                            key)) {
        return false;
      }
    }
    return true;
  }

  std::string failure(const std::string& fallback) {
    failed = true;
    return file.error().empty() ? fallback : file.error();
  }
};

std::variant<std::unique_ptr<WebmWriter>, std::string> WebmWriter::create(const std::string& path, int64_t width,
                                                                          int64_t height) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return std::string("bad video size");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errnoText(("creating " + path).c_str());
  auto state = std::make_unique<State>(fd);
  state->path = path;
  state->width = width;
  state->height = height;

  vpx_codec_enc_cfg_t config{};
  if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &config, 0) != VPX_CODEC_OK) {
    return std::string("the VP8 encoder cannot be configured");
  }
  config.g_w = static_cast<unsigned>(width);
  config.g_h = static_cast<unsigned>(height);
  config.g_timebase = {1, 1000};  // times in milliseconds
  config.g_threads = 1;
  config.g_lag_in_frames = 0;  // every frame is out before the next arrives
  config.g_error_resilient = 0;
  config.rc_end_usage = VPX_VBR;
  config.rc_target_bitrate = kTargetKbps;
  config.rc_min_quantizer = 4;
  config.rc_max_quantizer = kMaxQuantizer;
  config.rc_dropframe_thresh = 0;
  config.kf_mode = VPX_KF_DISABLED;  // key frames are placed by time below, not by frame count
  if (vpx_codec_enc_init(&state->encoder.codec, vpx_codec_vp8_cx(), &config, 0) != VPX_CODEC_OK) {
    return std::string("the VP8 encoder cannot start: ") + vpx_codec_error(&state->encoder.codec);
  }
  state->encoder.open = true;
  // Real-time speed; screen content (sharp text, large still areas) coded as such.
  vpx_codec_control(&state->encoder.codec, VP8E_SET_CPUUSED, 8);
  vpx_codec_control(&state->encoder.codec, VP8E_SET_SCREEN_CONTENT_MODE, 1);
  vpx_codec_control(&state->encoder.codec, VP8E_SET_STATIC_THRESHOLD, 1);
  state->image.image = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, config.g_w, config.g_h, 16);
  if (!state->image.image) return std::string("out of memory for the video frame");

  if (!state->segment.Init(&state->file)) return state->failure("the video's header cannot be written");
  state->segment.set_mode(mkvmuxer::Segment::kFile);
  state->segment.set_max_cluster_duration(kClusterNs);
  state->segment.GetSegmentInfo()->set_writing_app("zivra");
  state->track = state->segment.AddVideoTrack(static_cast<int>(width), static_cast<int>(height), 0);
  if (state->track == 0) return std::string("the video track cannot be added");
  auto* track = static_cast<mkvmuxer::VideoTrack*>(state->segment.GetTrackByNumber(state->track));
  track->set_codec_id(mkvmuxer::Tracks::kVp8CodecId);
  state->segment.CuesTrack(state->track);
  return std::unique_ptr<WebmWriter>(new WebmWriter(std::move(state)));
}

WebmWriter::WebmWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}

WebmWriter::~WebmWriter() { finish(state_->lastMs); }

int64_t WebmWriter::width() const { return state_->width; }
int64_t WebmWriter::height() const { return state_->height; }
int64_t WebmWriter::bytesWritten() const { return state_->file.end(); }

std::optional<std::string> WebmWriter::addFrame(const platform::PixelRows& frame, int64_t atMs) {
  State& s = *state_;
  if (s.failed || s.finished) return std::string("the video has ended");
  if (!frame.data || frame.width < 1 || frame.rows < 1) return std::string("empty frame");
  platform::PixelRows rows = frame;
  if (frame.width != s.width || frame.rows != s.height) {
    s.scaled.resize(static_cast<size_t>(s.width * s.height * 4));
    libyuv::ARGBScale(frame.data, static_cast<int>(frame.stride), static_cast<int>(frame.width),
                      static_cast<int>(frame.rows), s.scaled.data(), static_cast<int>(s.width * 4),
                      static_cast<int>(s.width), static_cast<int>(s.height), libyuv::kFilterBox);
    rows = platform::PixelRows{s.scaled.data(), static_cast<size_t>(s.width * 4), s.width, s.height};
  }
  // Blue, green, red, unused in memory is what libyuv calls ARGB.
  vpx_image_t& image = *s.image.image;
  libyuv::ARGBToI420(rows.data, static_cast<int>(rows.stride), image.planes[VPX_PLANE_Y],
                     image.stride[VPX_PLANE_Y], image.planes[VPX_PLANE_U], image.stride[VPX_PLANE_U],
                     image.planes[VPX_PLANE_V], image.stride[VPX_PLANE_V], static_cast<int>(s.width),
                     static_cast<int>(s.height));
  int64_t at = !s.framesAdded ? 0 : std::max(atMs, s.lastMs + 1);
  vpx_enc_frame_flags_t flags = 0;
  if (!s.framesAdded || at - s.lastKeyMs >= kKeyFrameIntervalMs) {
    flags |= VPX_EFLAG_FORCE_KF;
    s.lastKeyMs = at;
  }
  if (vpx_codec_encode(&s.encoder.codec, &image, at, 1, flags, VPX_DL_REALTIME) != VPX_CODEC_OK) {
    return s.failure(std::string("encoding a frame: ") + vpx_codec_error(&s.encoder.codec));
  }
  s.framesAdded = true;
  s.lastMs = at;
  if (!s.drain()) return s.failure("writing a frame failed");
  return std::nullopt;
}

std::optional<std::string> WebmWriter::finish(int64_t endMs) {
  State& s = *state_;
  if (s.finished) return std::nullopt;
  s.finished = true;
  std::optional<std::string> error;
  if (!s.failed && s.framesAdded) {
    if (vpx_codec_encode(&s.encoder.codec, nullptr, 0, 0, 0, VPX_DL_REALTIME) != VPX_CODEC_OK || !s.drain()) {
      error = s.failure("flushing the encoder failed");
    }
  }
  if (!s.failed && s.framesAdded) {
    // The last frame lasts until the end: a screen that stood still after it is still video.
    s.segment.set_duration(static_cast<double>(std::max(endMs, s.lastMs + 1)));
    if (!s.segment.Finalize()) error = s.failure("finishing the video failed");
  }
  if (!s.file.close() && !error) error = s.file.error();
  // A video without a frame would be a file no player opens.
  if (!s.framesAdded) ::unlink(s.path.c_str());
  return error;
}

}  // namespace zivra::video
