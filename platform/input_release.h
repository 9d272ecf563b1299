// Letting go of input that a run left held: a run killed between a press and its release cannot
// release what it pressed, and the keys and buttons stay down in the server for every later run.
#pragma once

#include <cstdint>
#include <vector>

namespace zivra::platform {

// What releaseHeldInput let go of: X key codes and core pointer buttons (1 to 5).
struct ReleasedInput {
  std::vector<uint8_t> keycodes;
  std::vector<uint8_t> buttons;
};

// Sends an XTEST release for every key the server reports down and every pointer button 1 to 5
// it reports held, and waits until the server has processed them. One round trip to read the
// state. Empty without a server.
ReleasedInput releaseHeldInput();

}  // namespace zivra::platform
