// Waiting until the screen stops changing.
#pragma once

namespace zivra::capture {

// Compares thumbnails of the captured display every 0.1 s until two in a row barely differ or
// `maxSeconds` have passed. Does nothing without capture options or with maxSeconds <= 0.
void waitUntilStill(double maxSeconds);

}  // namespace zivra::capture
