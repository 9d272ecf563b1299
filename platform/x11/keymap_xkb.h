// The key symbols of a span of keycodes as the XKB extension holds them, changed many keycodes
// at a time.
//
// Every change of the keyboard mapping makes every client re-read it, and a window manager
// re-grabs its key bindings each time: openbox spends about 140 ms per change on a test desktop,
// however many keys the change names. The core ChangeKeyboardMapping request covers one
// contiguous range, and the free keycodes lie scattered over the keyboard; writing the keys
// between them back through the core request is lossy, since the server derives their XKB types
// and groups anew from the core columns (a German layout's digit keys gain two groups). XKB's
// SetMap carries each key's types, groups and symbols as they are, so one request binds free
// keycodes anywhere on the keyboard and leaves every key between them exactly as it was.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/x11/keymap.h"

struct xcb_connection_t;

namespace zivra::platform::x11 {

class XkbKeySymbols {
 public:
  // Reads the symbols of keycodes `first` to `last` (inclusive) of the core keyboard, in one
  // round trip. None when the server has no XKB or does not answer.
  static std::optional<XkbKeySymbols> read(xcb_connection_t* connection, uint8_t first,
                                           uint8_t last);

  // The keycode that yields `keysym` in `group` (0 = group 1) as read, looked for as
  // Keymap::find() does: the lowest keycode with it at level 1, else the lowest with it at level 2
  // (shifted), the modifier keys of `modifiers` only at level 1. None when no key of the span has
  // it in that group.
  std::optional<KeyLocation> find(uint32_t keysym, int group, const Keymap& modifiers) const;

  // Makes `keycode` (inside the span) a key of one group and two levels: `levels[0]`, and
  // `levels[1]` with Shift.
  void bind(uint8_t keycode, std::array<uint32_t, 2> levels);
  // Gives `keycode` back the symbols it had when read.
  void restore(uint8_t keycode);
  // Sends the keys bound or restored since the last send to the server, as one request covering
  // them (the keys between them as they stand), and waits for its outcome. False when the server
  // refused it: then nothing changed. True when there was nothing to send.
  bool send(xcb_connection_t* connection);

 private:
  // One key's entry of the XKB map: the key type of each group, the group count and out-of-range
  // rule, the levels per group, and width × groups keysyms.
  struct KeySymMap {
    std::array<uint8_t, 4> types{};
    uint8_t groupInfo = 0;
    uint8_t width = 0;
    std::vector<uint32_t> keysyms;
    bool operator==(const KeySymMap&) const = default;
  };

  KeySymMap& entry(uint8_t keycode) { return current_[keycode - first_]; }
  void markChanged(uint8_t keycode);

  uint8_t majorOpcode_ = 0;
  uint8_t minKeycode_ = 0;  // the device's keycode range, which every SetMap must repeat
  uint8_t maxKeycode_ = 0;
  uint8_t first_ = 0;
  std::vector<KeySymMap> original_;
  std::vector<KeySymMap> current_;
  // The keycodes changed since the last send, as a range.
  std::optional<std::pair<uint8_t, uint8_t>> pending_;
};

}  // namespace zivra::platform::x11
