// The back-end rule and the in-process back end's bounded, staged work, with back ends of the
// test's own: only pixels that could not be had fall back to the screenshot tool; an encoding
// that failed or overran the bound is a failed capture, since the tool's picture would show the
// windows that were to be left out.
#include "capture/backends.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>

namespace zivra::capture {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

Image pixels(int64_t width, int64_t height) { return *makeImage(width, height); }

TEST(BackEndRuleTest, OnlyMissingPixelsFallBackToTheTool) {
  enum Outcome { kFile, kImage, kNone };
  struct {
    const char* name;
    bool compositor;  // the in-process back end is available
    bool fileWanted;
    StagedResult<Bytes> fileResult;  // what the in-process back end makes of a file request
    bool imageDelivered;             // whether it delivers pixels when asked for pixels
    bool toolDelivers;
    bool toolCalled;
    Outcome outcome;
    std::vector<uint32_t> excluding = {};
  } cases[] = {
      {"file made in process", true, true, Bytes{1, 2, 3}, true, true, false, kFile},
      {"no pixels for the file: the tool", true, true, CaptureStage::kPixels, true, true, true,
       kImage},
      {"no pixels, tool fails too", true, true, CaptureStage::kPixels, true, false, true, kNone},
      {"encoding failed: no tool", true, true, CaptureStage::kEncoding, true, true, false, kNone},
      {"pixels made in process", true, false, Bytes{}, true, true, false, kImage},
      {"no pixels in process: the tool", true, false, Bytes{}, false, true, true, kImage},
      {"no in-process back end: the tool", false, true, Bytes{1}, true, true, true, kImage},
      // Regression: the tool stood in for a failed in-process capture although windows were to
      // be left out, and its picture showed them in an answer that said ok.
      {"no pixels for the file, windows to leave out: no tool", true, true, CaptureStage::kPixels,
       true, true, false, kNone, {7}},
      {"no pixels, windows to leave out: no tool", true, false, Bytes{}, false, true, false, kNone,
       {7, 9}},
      {"no in-process back end, windows to leave out: the tool", false, false, Bytes{}, true,
       true, true, kImage, {7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool toolCalled = false;
    BackEnds backEnds{
        [&] { return c.compositor; },
        [&](uint32_t, int64_t w, int64_t h, const std::vector<uint32_t>&,
            const std::optional<Rect>&) -> std::optional<Image> {
          if (!c.imageDelivered) return std::nullopt;
          return pixels(w, h);
        },
        [&](uint32_t, int64_t, int64_t, const std::vector<uint32_t>&, FileRequest,
            const std::optional<Rect>&) {
          return c.fileResult;
        },
        [&](int64_t) -> std::optional<Image> {
          toolCalled = true;
          if (!c.toolDelivers) return std::nullopt;
          return pixels(40, 30);
        },
    };
    displays::Display display;
    std::optional<FileRequest> file;
    if (c.fileWanted) file = FileRequest{true, 0.7};
    std::optional<Shot> shot = captureDisplayWith(backEnds, display, std::nullopt, 20, 15, c.excluding, file);
    EXPECT_EQ(toolCalled, c.toolCalled);
    switch (c.outcome) {
      case kFile:
        ASSERT_TRUE(shot && shot->file);
        EXPECT_EQ(*shot->file, std::get<Bytes>(c.fileResult));
        break;
      case kImage:
        ASSERT_TRUE(shot && shot->image);
        EXPECT_FALSE(shot->file);
        break;
      case kNone:
        EXPECT_FALSE(shot);
        break;
    }
  }
}

// The stage the work had reached decides a failure, whether the work says so, throws, or is
// still at work when the bound runs out; the work runs with the stop signals held back.
TEST(StagedWorkTest, AFailureIsTheStageItCameIn) {
  // Releases the stalled workers when the test ends; they own a reference.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto stall = [release] {
    while (!release->load()) std::this_thread::sleep_for(5ms);
  };
  using Work = std::function<StagedResult<int>(std::atomic<CaptureStage>&)>;
  struct {
    const char* name;
    Work work;
    StagedResult<int> expected;
  } cases[] = {
      {"delivered", [](std::atomic<CaptureStage>&) -> StagedResult<int> { return 42; }, 42},
      {"pixels failed",
       [](std::atomic<CaptureStage>&) -> StagedResult<int> { return CaptureStage::kPixels; },
       CaptureStage::kPixels},
      {"encoding failed",
       [](std::atomic<CaptureStage>& stage) -> StagedResult<int> {
         stage = CaptureStage::kEncoding;
         return CaptureStage::kEncoding;
       },
       CaptureStage::kEncoding},
      {"memory exhausted while encoding",
       [](std::atomic<CaptureStage>& stage) -> StagedResult<int> {
         stage = CaptureStage::kEncoding;
         throw std::bad_alloc();
       },
       CaptureStage::kEncoding},
      {"memory exhausted while reading",
       [](std::atomic<CaptureStage>&) -> StagedResult<int> { throw std::bad_alloc(); },
       CaptureStage::kPixels},
      {"past the bound while reading",
       [stall](std::atomic<CaptureStage>&) -> StagedResult<int> {
         stall();
         return 1;
       },
       CaptureStage::kPixels},
      {"past the bound while encoding",
       [stall](std::atomic<CaptureStage>& stage) -> StagedResult<int> {
         stage = CaptureStage::kEncoding;
         stall();
         return 1;
       },
       CaptureStage::kEncoding},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runStaged<int>(c.work, 0.3), c.expected);
  }
  release->store(true);

  auto stopsBlocked = std::make_shared<std::atomic<bool>>(false);
  StagedResult<int> masked = runStaged<int>(
      [stopsBlocked](std::atomic<CaptureStage>&) -> StagedResult<int> {
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        stopsBlocked->store(sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGINT) == 1 &&
                            sigismember(&mask, SIGHUP) == 1);
        return 0;
      },
      10);
  EXPECT_EQ(masked, StagedResult<int>(0));
  EXPECT_TRUE(stopsBlocked->load()) << "the worker takes stop signals meant for the run";
  sigset_t mine;
  pthread_sigmask(SIG_SETMASK, nullptr, &mine);
  EXPECT_EQ(sigismember(&mine, SIGTERM), 0) << "the caller's mask was not put back";
}

}  // namespace
}  // namespace zivra::capture
