// The input sink of the X server: XTEST fake events on the main connection.
//
// Pointer events become a fake motion to the point and, for presses and releases, a fake event
// of button 1 (left), 2 (middle), 3 (right), 8 (back) or 9 (forward); a release is sent also for
// a button an earlier run left down. A wheel event clicks button 4 (wheel1 > 0) or 5 (< 0), and 6
// (wheel2 > 0) or 7 (< 0): one click per non-zero axis. A key event of a virtual key code
// or of a key symbol presses the keycode of the current mapping that yields the keysym (Shift
// added when it sits at level 2): in the active group, else in the lowest group that has it,
// else a free keycode bound to it; its modifier flags become modifier keys pressed before the key goes down
// and released after it comes up (command Super_L, shift Shift_L, alternate Alt_L, control
// Control_L; fn has no key). A modifier event presses or releases those keys alone. A key event carrying text presses, code point by code point, a key
// yielding that character: one of the current mapping when it has one at level 1 or 2 of the
// active group, else a free keycode bound to it for the run (see keymap_bindings.h). Caps Lock
// is switched off while text is typed and switched back on by finish(). Each event is flushed
// as it is posted.
//
// While the sink lives, stop signals are held back and collected in its pauses (see
// input_signals.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/input_events.h"
#include "platform/input_signals.h"
#include "platform/x11/keymap.h"
#include "platform/x11/keymap_bindings.h"
#include "platform/x11/keymap_xkb.h"

namespace zivra::platform::x11 {

class XConnection;

class XTestInput final : public InputSink {
 public:
  // How long a temporarily bound keycode keeps its character after its last key event, for
  // clients to handle the event before the binding changes.
  static constexpr std::chrono::milliseconds kBindingSettle{100};
  // The least time between two bindings. A client (Xlib with XKB) fetches the keys a mapping
  // change names when it next looks a key up, and forgets any change notified while that fetch
  // is under way: a second change close behind the first would leave it a stale key.
  static constexpr std::chrono::milliseconds kBindingGap{20};

  // Posts on the run's connection `x`, which must outlive the sink; without one every event is
  // skipped.
  explicit XTestInput(XConnection* x);
  // finish()
  ~XTestInput() override;
  XTestInput(const XTestInput&) = delete;
  XTestInput& operator=(const XTestInput&) = delete;

  void post(const InputEvent& event) override;
  bool pause(std::chrono::microseconds duration) override;
  void prepareText(std::u32string_view codePoints) override;
  void leaveButtonsDown() override;
  bool finish() override;

 private:
  void postMouse(const MouseEvent& event);
  void postWheel(const WheelEvent& event);
  void postKey(const KeyEvent& event);
  void postModifiers(const ModifierEvent& event);
  void pressModifierKeys(uint64_t flags, std::vector<uint8_t>& held);
  void pressTextKey(char32_t codePoint, bool last, std::vector<uint8_t>& held);

  // True once the connection has broken: the run ends at the next pause.
  bool connectionBroken() const;
  // One XTEST request; true iff it was sent.
  bool fake(uint8_t type, uint8_t detail, int16_t x = 0, int16_t y = 0);
  void pressKeycode(uint8_t keycode, std::vector<uint8_t>& held);
  void releaseKeycodes(std::vector<uint8_t>& held);
  // Presses and releases the key, with Shift around it for a level-2 symbol.
  void tap(KeyLocation key);
  void flush();

  // The mapping as it stands now (our own bindings included); read once, on first use.
  const Keymap* keymap();
  // Reads the keyboard group and the lock state, once.
  void readGroup();
  // Turns Caps Lock off for typing, once.
  void prepareLockState();
  // A key yielding `keysym`: in the current mapping (level 1 or 2 of the active group) when
  // `useMapping`, else or failing that a free keycode bound to it, together with the characters
  // of the text needed next. None when neither exists.
  std::optional<KeyLocation> locate(uint32_t keysym, bool useMapping);
  // The key of a combination: the keycode yielding `keysym` in the active group, else in the
  // lowest group that has it, else a free keycode bound to it. None when none exists.
  std::optional<KeyLocation> comboKey(uint32_t keysym);
  // The keycode yielding `keysym` in `group`; none when a level-2 symbol lacks a Shift key.
  std::optional<KeyLocation> groupKey(uint32_t keysym, int group);
  // The key of the current mapping that types `keysym` in the active group, Shift included.
  std::optional<KeyLocation> mappingKey(uint32_t keysym);
  // Moves the place in the announced text past `keysym`, when it comes next there.
  void passUpcoming(uint32_t keysym);
  // `keysym`, then the characters needed after it that no keycode holds, in order.
  std::vector<uint32_t> toBindWith(uint32_t keysym);
  // Reads the XKB symbols of the free keycodes' span, once.
  void readXkbSymbols();
  // Binds the keycodes: all in one XKB change, else one core change for the first.
  void applyBindings(std::vector<SpareKeys::Binding> bindings);
  // The first of `keysyms` that a key yields at level 1.
  std::optional<uint8_t> modifierKeycode(std::span<const uint32_t> keysyms);
  // Releases what is held, restores the mapping (after the settle time unless stopping) and the
  // lock state.
  void cleanUp(bool waitForClients);

  XConnection* x_;
  StopSignals signals_;
  // A stop request came or the connection broke: nothing more is bound, and the run ends at the
  // next pause.
  bool stopped_ = false;
  bool finished_ = false;

  bool keymapRead_ = false;
  std::optional<Keymap> keymap_;
  std::optional<Keymap> original_;
  std::optional<SpareKeys> spares_;
  // When the last binding was made.
  std::optional<std::chrono::steady_clock::time_point> lastBinding_;
  // The XKB symbols of the free keycodes' span, read at the first binding; none without XKB.
  bool xkbRead_ = false;
  std::optional<XkbKeySymbols> xkb_;
  // The XKB symbols of every keycode, read when a combination's key is not in the active group.
  bool xkbAllRead_ = false;
  std::optional<XkbKeySymbols> xkbAll_;
  // Keysyms of the announced text that the mapping lacks, in order, and the place of the next
  // one to type.
  std::vector<uint32_t> upcoming_;
  size_t upcomingAt_ = 0;

  bool stateRead_ = false;
  int group_ = 0;  // the active keyboard group, 0 for the first
  bool lockOn_ = false;
  bool lockPrepared_ = false;
  std::optional<KeyLocation> capsToggledWith_;

  // What each key-down pressed, in order, until its key-up: by virtual key code, by
  // kSymbolSlots + key symbol, -1 for the key-down carrying text and -2 for held modifiers.
  std::map<int, std::vector<uint8_t>> keysHeld_;
  // Buttons pressed and not yet released or left down.
  std::vector<uint8_t> buttonsHeld_;
  // Where our last motion put the pointer, in root pixels.
  std::optional<std::pair<int16_t, int16_t>> lastPointer_;
};

}  // namespace zivra::platform::x11
