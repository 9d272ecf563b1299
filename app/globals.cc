/*
 * Gives the header's process-wide values their storage; nothing here fills them in.
 */
#include "app/globals.h"

namespace zivra::app {

std::vector<Display> displays;
std::optional<platform::EventSource> eventSource;
input::KeyCodeMap keyCodes;
input::ModifierFlagMap modifierFlags;
Json request;
std::string op;

}  // namespace zivra::app
