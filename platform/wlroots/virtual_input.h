// The input sink of a wlroots compositor: a virtual pointer (wlr-virtual-pointer) and a virtual
// keyboard (virtual-keyboard) of our own, both made on the first use of either and removed by
// finish().
//
// Pointer events move the pointer absolutely over the output layout, to the centre of the layout
// unit the point lies in (so a client's rounding cannot move it to a neighbour), then press or
// release BTN_LEFT, BTN_MIDDLE, BTN_RIGHT, BTN_SIDE (back) or BTN_EXTRA (forward); a release is
// sent also for a button an earlier run left down. A wheel event is one discrete wheel step per
// non-zero axis. The keyboard carries a mapping generated for the keys at hand (see
// generated_keymap.h): the characters of the announced text, then every other key symbol as it
// comes, a new mapping being sent whenever one is missing. Text is typed code point by code
// point, each on a key of its own (Shift held for the upper case of a letter); a combination
// presses its modifier keys (control, alternate, shift, command as Control_L, Alt_L, Shift_L,
// Super_L) around its key. Every event is flushed as it is posted.
//
// A client sees a new device only once it has bound it after the seat announced it: events sent
// before then are lost. When the seat lacked a pointer or a keyboard before ours were made, the
// sink waits a round trip and kNewDeviceSettle before the first event; a seat that had both
// already (a real keyboard and mouse) needs no wait, since clients hold their wl_pointer and
// wl_keyboard and the events arrive in order. The wait is a measured margin, not a guarantee: a
// client that is not scheduled for longer (a machine overloaded many times over) can still miss
// the first events of a fresh seat.
//
// While the sink lives, stop signals are held back and collected in its pauses (see
// input_signals.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/geometry.h"
#include "platform/input_events.h"
#include "platform/input_signals.h"
#include "platform/wlroots/generated_keymap.h"

struct zwlr_virtual_pointer_v1;
struct zwp_virtual_keyboard_v1;

namespace zivra::platform::wlroots {

class WaylandConnection;

class VirtualInput final : public InputSink {
 public:
  // How long clients are given to bind a device the seat did not have (see the header comment).
  // bench/wlroots_device_settle, on a 2-core machine under a load of 14: with no pause after the
  // round trip half the clicks and a sixth of the keys were lost, from 2 ms on none (60 of 60).
  // Under a load of 20, Qt missed a first key after 10 ms. A busy application binds later than
  // the light fixture: Mousepad, still redrawing the text a previous run typed, missed a whole
  // ctrl+s sent 25 ms after a fresh keyboard under a load of 8 (2 runs of 2), and took it after
  // 150 ms. Only seats without a keyboard or pointer of their own (headless desktops) wait.
  static constexpr std::chrono::milliseconds kNewDeviceSettle{150};

  // Posts through `connection`, which must outlive the sink. `newDeviceSettle` replaces
  // kNewDeviceSettle (the benchmark that chose it tries others).
  explicit VirtualInput(WaylandConnection& connection,
                        std::chrono::milliseconds newDeviceSettle = kNewDeviceSettle);
  // finish()
  ~VirtualInput() override;
  VirtualInput(const VirtualInput&) = delete;
  VirtualInput& operator=(const VirtualInput&) = delete;

  // The compositor offers the virtual pointer and keyboard protocols.
  bool pointerOffered() const;
  bool keyboardOffered() const;

  void post(const InputEvent& event) override;
  bool pause(std::chrono::microseconds duration) override;
  void prepareText(std::u32string_view codePoints) override;
  void leaveButtonsDown() override;
  bool finish() override;

  // Where this sink last moved the pointer (layout coordinates, as asked); none before its first
  // motion. No protocol tells where the pointer is otherwise.
  std::optional<Point> lastPointer() const { return lastPointer_; }

 private:
  void postMouse(const MouseEvent& event);
  void postWheel(const WheelEvent& event);
  void postKey(const KeyEvent& event);
  void postModifiers(const ModifierEvent& event);

  // Makes both devices on first use of either.
  void makeDevices();
  // The device exists (made on first use); false when the protocol is not offered or the sink
  // is stopping.
  bool pointerReady();
  bool keyboardReady();
  // Waits for clients to bind a device the seat did not have; a stop during the wait ends the
  // run at the next pause.
  void settleNewDevice(bool hadIt);
  // The key of `keysym`, a new mapping sent first when the current one lacks it.
  std::optional<KeyLocation> keyFor(uint32_t keysym);
  void sendKeymap(const GeneratedKeymap& map);
  void pressModifierKeys(uint64_t flags, std::vector<uint32_t>& held);
  void pressKey(uint32_t code, std::vector<uint32_t>& held);
  void releaseKeys(std::vector<uint32_t>& held);
  void setModifiers(uint32_t depressed);
  void button(uint32_t code, bool press);
  uint32_t now() const;
  void flush();

  WaylandConnection& connection_;
  StopSignals signals_;
  bool stopped_ = false;
  bool finished_ = false;
  std::chrono::milliseconds newDeviceSettle_;
  std::chrono::steady_clock::time_point start_;

  bool devicesMade_ = false;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  std::optional<GeneratedKeymap> keymap_;
  uint32_t modifiers_ = 0;  // the modifier bits of the modifier keys held
  // The key symbols of the announced text, in order, and the place of the next one to type.
  std::vector<uint32_t> upcoming_;
  size_t upcomingAt_ = 0;

  // What each key-down pressed, in order, until its key-up: by virtual key code, by
  // kSymbolSlots + key symbol, -1 for the key-down carrying text and -2 for held modifiers.
  std::map<int64_t, std::vector<uint32_t>> keysHeld_;
  std::vector<uint32_t> buttonsHeld_;
  std::optional<Point> lastPointer_;
  std::optional<std::pair<int64_t, int64_t>> lastUnit_;
};

}  // namespace zivra::platform::wlroots
