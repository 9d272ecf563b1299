/*
 * Turns a release request into one platform call and answers with the key codes and buttons that
 * call returns, unless the input gate refuses first.
 */
#include "input/release.h"

#include "input/gate.h"

namespace zivra::input {

Outcome handleRelease(const Request& request, displays::Desktop& desktop) {
  if (auto refused = refuseUntrustedInput(desktop)) return std::move(*refused);
  platform::ReleasedInput released = desktop.platform.releaseHeldInput();
  return Outcome::answer(
      Json{{"ok", true}, {"op", request.op}, {"keycodes", released.keycodes}, {"buttons", released.buttons}});
}

}  // namespace zivra::input
