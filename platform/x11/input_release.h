// Letting go of what an earlier run left held in the X server.
#pragma once

#include "platform/input_release.h"

namespace zivra::platform::x11 {

class XConnection;

// Sends an XTEST release for every key the server reports down and every pointer button 1 to 5
// it reports held, and waits until the server has processed them. One round trip to read the
// state. Empty without a server.
ReleasedInput releaseHeldInput(XConnection* x);

}  // namespace zivra::platform::x11
