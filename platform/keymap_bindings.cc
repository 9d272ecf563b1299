/*
 * Keeps one slot per spare keycode and answers each question by scanning them. Choosing changes
 * nothing: slots change only when the caller reports a new binding through bind and a key event
 * through use, and later choices and waiting times rest on those reports.
 */
#include "platform/keymap_bindings.h"

namespace zivra::platform {

SpareKeys::SpareKeys(std::vector<uint8_t> keycodes, Clock::duration settle) : settle_(settle) {
  for (uint8_t keycode : keycodes) slots_.push_back(Slot{keycode, false, {}, {}, false});
}

std::optional<SpareKeys::Choice> SpareKeys::choose(uint32_t keysym,
                                                   std::optional<uint32_t> companion) const {
  const Slot* best = nullptr;
  for (const Slot& slot : slots_) {
    if (slot.bound) {
      for (size_t level = 0; level < 2; ++level) {
        // Level 1 is tested first, so a keysym filling both levels is reported unshifted.
        if (slot.keysyms[level] == keysym) return Choice{slot.keycode, level == 1, false, {}, {}};
      }
    }
    // Never-bound keycodes first, then the least recently used one.
    if (best == nullptr || (best->bound && !slot.bound) ||
        (best->bound && slot.bound && slot.lastUse < best->lastUse)) {
      // Ties keep the earlier slot, so constructor order decides among never-bound keycodes.
      best = &slot;
    }
  }
  if (best == nullptr) return std::nullopt;
  // A lone keysym fills both levels, so Shift held for any reason still yields it.
  uint32_t second = keysym;
  // A companion that already has a place is dropped, so it does not take up a second one.
  if (companion && *companion != keysym && !bound(*companion)) second = *companion;
  Clock::time_point notBefore = best->used ? best->lastUse + settle_ : Clock::time_point{};
  return Choice{best->keycode, false, true, {keysym, second}, notBefore};
}

void SpareKeys::bind(uint8_t keycode, const std::vector<uint32_t>& row) {
  for (Slot& slot : slots_) {
    if (slot.keycode != keycode) continue;
    // The last use survives rebinding, so the settle wait still counts from the keycode's latest
    // key event.
    slot.bound = true;
    slot.keysyms = {row.size() > 0 ? row[0] : 0, row.size() > 1 ? row[1] : 0};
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

bool SpareKeys::bound(uint32_t keysym) const {
  for (const Slot& slot : slots_) {
    if (slot.bound && (slot.keysyms[0] == keysym || slot.keysyms[1] == keysym)) return true;
  }
  return false;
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
    // With a settle of 50 ms, bound keycodes last used at 100 and 250 ms give 300 ms.
    if (slot.bound && slot.used && slot.lastUse + settle_ > latest) latest = slot.lastUse + settle_;
  }
  return latest;
}

}  // namespace zivra::platform
