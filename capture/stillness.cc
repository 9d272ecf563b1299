#include "capture/stillness.h"

namespace zivra::capture {

void waitUntilStill(double) {}

}  // namespace zivra::capture
