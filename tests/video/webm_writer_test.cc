// The WebM writer alone, on synthetic frames, checked by decoding its files with ffmpeg: pictures
// and times survive, a frame of another size is scaled, nothing is overwritten, a process killed
// with SIGKILL leaves a video that decodes, and a full disk is reported.
#include "video/webm_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "tests/desktop/temp_dir.h"
#include "tests/video/media_probe.h"

namespace zivra::video {
namespace {

using testing::decodedFrame;
using testing::probeVideo;

// A BGRX picture: `left` colour on the left half, `right` on the right, as 0xRRGGBB.
struct Frame {
  int64_t width;
  int64_t height;
  std::vector<uint8_t> pixels;

  Frame(int64_t w, int64_t h, uint32_t left, uint32_t right) : width(w), height(h), pixels(w * h * 4) {
    for (int64_t y = 0; y < h; ++y) {
      for (int64_t x = 0; x < w; ++x) {
        uint32_t rgb = x < w / 2 ? left : right;
        uint8_t* p = &pixels[(y * w + x) * 4];
        p[0] = rgb & 0xff;
        p[1] = (rgb >> 8) & 0xff;
        p[2] = (rgb >> 16) & 0xff;
        p[3] = 255;
      }
    }
  }
  platform::PixelRows rows() const { return {pixels.data(), static_cast<size_t>(width * 4), width, height}; }
};

// The decoded pixel at (x, y) of an RGB frame `width` wide, as 0xRRGGBB.
uint32_t pixelAt(const std::vector<uint8_t>& rgb, int width, int x, int y) {
  const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
  return (p[0] << 16) | (p[1] << 8) | p[2];
}

int distance(uint32_t a, uint32_t b) {
  int most = 0;
  for (int shift : {0, 8, 16}) most = std::max(most, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
  return most;
}

std::unique_ptr<WebmWriter> created(const std::string& path, int64_t width, int64_t height) {
  auto made = WebmWriter::create(path, width, height);
  if (auto* error = std::get_if<std::string>(&made)) ADD_FAILURE() << *error;
  return made.index() == 0 ? std::move(std::get<0>(made)) : nullptr;
}

class WebmWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  }
  testing::TempDir dir_;
};

TEST_F(WebmWriterTest, FramesAtIrregularTimesDecodeToTheirPicturesAndTheVideoLastsUntilItsEnd) {
  // Times cross the one-second clusters and the ten-second key frame interval.
  struct {
    int64_t atMs;
    uint32_t color;
  } frames[] = {{40, 0xd03020}, {100, 0x20a040}, {250, 0x2040c0}, {1300, 0xf0f0f0}, {1310, 0x101010},
                {4000, 0xe0c020}, {10500, 0x20c0c0}, {12000, 0xc020c0}};
  std::string path = dir_.file("screen.webm");
  auto writer = created(path, 320, 240);
  ASSERT_TRUE(writer);
  for (const auto& f : frames) ASSERT_EQ(writer->addFrame(Frame(320, 240, f.color, f.color).rows(), f.atMs), std::nullopt);
  ASSERT_EQ(writer->finish(15000), std::nullopt);

  std::string errors;
  auto video = probeVideo(path, &errors);
  ASSERT_TRUE(video) << errors;
  EXPECT_EQ(video->codec, "vp8");
  EXPECT_EQ(video->width, 320);
  EXPECT_EQ(video->height, 240);
  EXPECT_EQ(video->frames, static_cast<int>(std::size(frames)));
  EXPECT_NEAR(video->seconds, 15.0, 0.05);
  for (size_t i = 0; i < std::size(frames); ++i) {
    SCOPED_TRACE(i);
    auto rgb = decodedFrame(path, static_cast<int>(i));
    ASSERT_TRUE(rgb);
    ASSERT_EQ(rgb->size(), 320u * 240 * 3);
    EXPECT_LE(distance(pixelAt(*rgb, 320, 160, 120), frames[i].color), 12);
  }
}

TEST_F(WebmWriterTest, AFrameOfAnotherSizeIsScaledToTheVideos) {
  std::string path = dir_.file("screen.webm");
  auto writer = created(path, 320, 240);
  ASSERT_TRUE(writer);
  ASSERT_EQ(writer->addFrame(Frame(640, 480, 0xd02020, 0x2020d0).rows(), 0), std::nullopt);
  ASSERT_EQ(writer->finish(100), std::nullopt);
  auto rgb = decodedFrame(path, 0);
  ASSERT_TRUE(rgb);
  ASSERT_EQ(rgb->size(), 320u * 240 * 3);
  EXPECT_LE(distance(pixelAt(*rgb, 320, 40, 120), 0xd02020), 12);
  EXPECT_LE(distance(pixelAt(*rgb, 320, 280, 120), 0x2020d0), 12);
}

TEST_F(WebmWriterTest, AnExistingFileIsNeverReplaced) {
  std::string path = dir_.file("screen.webm");
  ASSERT_TRUE(testing::writeFile(path, "an earlier recording"));
  auto made = WebmWriter::create(path, 320, 240);
  ASSERT_TRUE(std::holds_alternative<std::string>(made));
  EXPECT_NE(std::get<std::string>(made).find("File exists"), std::string::npos) << std::get<std::string>(made);
  EXPECT_EQ(testing::readFile(path), "an earlier recording");
}

TEST_F(WebmWriterTest, AVideoWithoutFramesLeavesNoFile) {
  std::string path = dir_.file("screen.webm");
  auto writer = created(path, 320, 240);
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->finish(1000), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(WebmWriterTest, AProcessKilledWithSigkillLeavesAVideoThatDecodesEveryFrameItHadAdded) {
  std::string path = dir_.file("screen.webm");
  int reports[2];
  ASSERT_EQ(pipe(reports), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Frames every 20 ms until killed; each one added is reported.
    close(reports[0]);
    auto made = WebmWriter::create(path, 320, 240);
    if (made.index() != 0) _exit(1);
    auto& writer = *std::get<0>(made);
    for (int i = 0;; ++i) {
      uint32_t color = (i * 0x253b17) & 0xffffff;
      if (writer.addFrame(Frame(320, 240, color, ~color & 0xffffff).rows(), i * 20)) _exit(2);
      if (write(reports[1], "f", 1) != 1) _exit(3);
      usleep(20'000);
    }
  }
  close(reports[1]);
  // Killed after 60 frames, 1.2 s of video: the clusters of the first second are closed, the
  // last one is open, and the file's lengths and index were never written.
  int added = 0;
  char byte;
  while (added < 60 && read(reports[0], &byte, 1) == 1) ++added;
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(reports[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
  ASSERT_EQ(added, 60);
  std::string errors;
  auto video = probeVideo(path, &errors);
  ASSERT_TRUE(video) << errors;
  EXPECT_EQ(video->codec, "vp8");
  EXPECT_GE(video->frames, added);
  auto last = decodedFrame(path, added - 1);
  ASSERT_TRUE(last);
  uint32_t color = ((added - 1) * 0x253b17) & 0xffffff;
  EXPECT_LE(distance(pixelAt(*last, 320, 80, 120), color), 16);
}

// A small file system of its own, unmounted at the end; needs the right to mount (root).
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& where) : path_(where) {
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=96k") == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

TEST_F(WebmWriterTest, AFullDiskEndsTheVideoWithTheReason) {
  std::filesystem::create_directory(dir_.file("disk"));
  SmallDisk disk(dir_.file("disk"));
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (not root?)";
  std::string path = dir_.file("disk/screen.webm");
  auto writer = created(path, 320, 240);
  ASSERT_TRUE(writer);
  // Noise does not compress: the disk fills within a few frames.
  std::mt19937 random(7);
  Frame noise(320, 240, 0, 0);
  std::optional<std::string> error;
  for (int i = 0; i < 200 && !error; ++i) {
    for (uint8_t& byte : noise.pixels) byte = static_cast<uint8_t>(random());
    error = writer->addFrame(noise.rows(), i * 100);
  }
  ASSERT_TRUE(error) << "the disk never filled";
  EXPECT_NE(error->find("No space left on device"), std::string::npos) << *error;
  EXPECT_TRUE(writer->addFrame(noise.rows(), 100'000)) << "a writer that failed takes no more frames";
  writer->finish(100'000);
}

}  // namespace
}  // namespace zivra::video
