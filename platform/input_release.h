// Letting go of input that a run left held: a run killed between a press and its release cannot
// release what it pressed, and the keys and buttons stay down in the server for every later run.
#pragma once

#include <cstdint>
#include <vector>

namespace zivra::platform {

// What letting go of held input released: the window system's key codes and pointer buttons
// (1 to 5).
struct ReleasedInput {
  std::vector<uint8_t> keycodes;
  std::vector<uint8_t> buttons;
};

}  // namespace zivra::platform
