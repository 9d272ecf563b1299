#include "input/release.h"

#include "app/globals.h"
#include "app/request.h"
#include "app/snapshot.h"
#include "platform/input_release.h"

namespace zivra::input {

void handleRelease() {
  app::requireInput();
  platform::ReleasedInput released = platform::releaseHeldInput();
  app::emit(Json{{"ok", true}, {"op", app::op}, {"keycodes", released.keycodes}, {"buttons", released.buttons}});
}

}  // namespace zivra::input
