// The checks an input operation passes before it posts anything.
#pragma once

#include <optional>

#include "base/outcome.h"
#include "base/request.h"
#include "displays/display.h"

namespace zivra::input {

// Whether the keyboard is held as a password prompt or a screen locker holds it (keys must not be
// sent then); none where the window system cannot tell.
std::optional<bool> secureInputOn(platform::Platform& platform);

// In this order: "accessibility_denied" when input cannot be synthesised; for keyboard operations
// "secure_input" while secureInputOn(); the off-display region of the capture options. Each with
// the snapshot. None when the operation may go on.
std::optional<Outcome> refuseInput(const Request& request, displays::Desktop& desktop, bool keyboard);

// "accessibility_denied" with the snapshot when input cannot be synthesised; none otherwise.
std::optional<Outcome> refuseUntrustedInput(displays::Desktop& desktop);

}  // namespace zivra::input
