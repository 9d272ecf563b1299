// Checks on the capture objects the helper returns, for end-to-end tests.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <memory>

#include "base/json.h"
#include "tests/capture/decode.h"
#include "tests/desktop/desktop.h"
#include "tests/desktop/x_client.h"

namespace zivra::testing {

// The picture of a capture object, decoded by its media type; none (with a test failure
// recorded) when the object is malformed or its image does not decode to exactly "width" x
// "height" RGB pixels.
std::optional<Decoded> decodeShot(const Json& screenshot);

// The parent chain of `window` up to the child of the root (its window manager frame, or the
// window itself when it is top-level); none when the window is gone.
std::optional<WindowId> topLevelOf(const std::string& display, WindowId window);

// A test suite with a desktop of its own, started once for the suite with Suite::kOptions (a
// server without Composite or XTEST, say); each test fails at once if it did not start.
template <typename Suite>
class OwnDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    desktop_ = std::make_unique<TestDesktop>();
    if (!desktop_->start(Suite::kOptions)) {
      log_ = desktop_->startLog();
      desktop_.reset();
    }
  }
  static void TearDownTestSuite() { desktop_.reset(); }
  void SetUp() override { ASSERT_TRUE(desktop_) << "no desktop: " << log_; }
  TestDesktop& desktop() { return *desktop_; }

 private:
  static inline std::unique_ptr<TestDesktop> desktop_;
  static inline std::string log_;
};

// A window of our own that repaints itself in a new gray level about 30 times a second, so that
// gray thumbnails taken 3 to 10 frames apart always differ by far more than 12 levels (the
// gray steps by 23 levels a frame). Painted from a thread with its own connection; override-
// redirect, so it sits exactly at `rect`. Stops and destroys the window on destruction.
class GrayAnimation {
 public:
  GrayAnimation(const std::string& display, PixelRect rect);
  ~GrayAnimation();
  GrayAnimation(const GrayAnimation&) = delete;
  GrayAnimation& operator=(const GrayAnimation&) = delete;

  // The window's id; 0 when it could not be made.
  WindowId window() const { return window_; }

 private:
  std::atomic<bool> stop_{false};
  WindowId window_ = 0;
  std::thread painter_;
};

}  // namespace zivra::testing
