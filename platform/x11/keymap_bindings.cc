/*
 * Keeps one slot per spare keycode and decides from these which keycodes take new keysyms, and
 * when. plan() only proposes bindings; the caller has to report those it makes through bind() and
 * key events through use(), since the order of reuse and the settle times both come from these
 * records.
 */
#include "platform/x11/keymap_bindings.h"

#include <algorithm>

namespace zivra::platform::x11 {

SpareKeys::SpareKeys(std::vector<uint8_t> keycodes, Clock::duration settle) : settle_(settle) {
  for (uint8_t keycode : keycodes) slots_.push_back(Slot{keycode, false, {}, {}, false});
}

std::optional<KeyLocation> SpareKeys::find(uint32_t keysym) const {
  for (const Slot& slot : slots_) {
    if (!slot.bound) continue;
    // Level 1 is tested first, so a keysym that fills both levels is reported without Shift.
    for (size_t level = 0; level < 2; ++level) {
      if (slot.keysyms[level] == keysym) return KeyLocation{slot.keycode, level == 1};
    }
  }
  return std::nullopt;
}

std::vector<SpareKeys::Binding> SpareKeys::plan(std::span<const uint32_t> keysyms,
                                                size_t perKeycode, size_t maxKeycodes,
                                                Clock::time_point now) const {
  std::vector<Binding> bindings;
  if (keysyms.empty() || slots_.empty() || maxKeycodes == 0) return bindings;
  perKeycode = std::clamp<size_t>(perKeycode, 1, 2);
  auto notBefore = [this](const Slot& slot) {
    return slot.used ? slot.lastUse + settle_ : Clock::time_point{};
  };
  // Never-bound keycodes first, in order of preference; then the least recently used.
  std::vector<const Slot*> order;
  for (const Slot& slot : slots_) order.push_back(&slot);
  std::stable_sort(order.begin(), order.end(), [](const Slot* a, const Slot* b) {
    if (a->bound != b->bound) return !a->bound;
    return a->bound && a->lastUse < b->lastUse;
  });
  // The first slot is taken even if it has yet to settle, and its time limits the rest: if it is
  // free at 50 ms and now is 20, slots free by 50 join it and one free at 60 is skipped.
  Clock::time_point horizon = std::max(notBefore(*order.front()), now);
  // Rounds up: 5 keysyms at 2 per keycode want 3 keycodes, the last holding the fifth at both
  // levels. Stopping at this number keeps keysyms[next] in range.
  size_t wanted = (keysyms.size() + perKeycode - 1) / perKeycode;
  size_t next = 0;
  for (const Slot* slot : order) {
    if (bindings.size() == std::min(wanted, maxKeycodes)) break;
    if (!bindings.empty() && notBefore(*slot) > horizon) continue;
    uint32_t first = keysyms[next++];
    uint32_t second = perKeycode == 2 && next < keysyms.size() ? keysyms[next++] : first;
    bindings.push_back(Binding{slot->keycode, {first, second}, notBefore(*slot)});
  }
  return bindings;
}

void SpareKeys::bind(uint8_t keycode, std::array<uint32_t, 2> levels) {
  for (Slot& slot : slots_) {
    if (slot.keycode != keycode) continue;
    // lastUse stays as it was, so a rebound keycode keeps its place in the order until its next
    // use().
    slot.bound = true;
    slot.keysyms = levels;
  }
}

void SpareKeys::use(uint8_t keycode, Clock::time_point at) {
  for (Slot& slot : slots_) {
    if (slot.keycode == keycode) {
      slot.lastUse = at;
      slot.used = true;
    }
  }
}

bool SpareKeys::bound(uint32_t keysym) const { return find(keysym).has_value(); }

std::vector<uint8_t> SpareKeys::keycodes() const {
  std::vector<uint8_t> keycodes;
  for (const Slot& slot : slots_) keycodes.push_back(slot.keycode);
  return keycodes;
}

std::vector<uint8_t> SpareKeys::boundKeycodes() const {
  std::vector<uint8_t> bound;
  for (const Slot& slot : slots_) {
    if (slot.bound) bound.push_back(slot.keycode);
  }
  return bound;
}

SpareKeys::Clock::time_point SpareKeys::restoreNotBefore() const {
  Clock::time_point latest{};
  for (const Slot& slot : slots_) {
    // With a settle time of 100 ms, bound slots last used at 40 and 70 ms give 170.
    if (slot.bound && slot.used && slot.lastUse + settle_ > latest) latest = slot.lastUse + settle_;
  }
  return latest;
}

}  // namespace zivra::platform::x11
