#include "platform/wlroots/screen_damage.h"

#include <algorithm>
#include <vector>

#include "platform/wlroots/screencopy_frame.h"
#include "platform/wlroots/shm_buffer.h"
#include "platform/wlroots/wayland_connection.h"

namespace zivra::platform::wlroots {
namespace {

constexpr std::chrono::milliseconds kFirstAnswerTimeout{1000};

// One output's copy in flight.
struct OutputWatch {
  uint32_t id = 0;
  Rect logical;
  double pixelsPerUnit = 1;
  wl_output* object = nullptr;
  ScreencopyFramePtr frame;
  FrameEvents events;
  bool copying = false;
  std::unique_ptr<ShmBuffer> buffer;  // one pixel, reused by every copy
  bool primed = false;                // the first answer, the whole output, has come
};

}  // namespace

struct ScreenDamage::State {
  WaylandConnection* connection = nullptr;
  std::vector<std::unique_ptr<OutputWatch>> outputs;
  ToplevelManagerPtr toplevels;
  std::vector<ToplevelHandlePtr> handles;
  // Toplevels announced after the watch started.
  bool windowAppeared = false;
  bool listing = true;  // the toplevels that existed at start are still being announced
  // Reported boxes not yet looked at, in layout coordinates.
  std::vector<Rect> drawn;
  bool broken = false;

  void ask(OutputWatch& output);
  // Moves each output's copy along: the copy goes out once the frame is described; an answer is
  // taken and the next copy asked for at once.
  void advance();
  Seen take(const Rect& area);
};

namespace {

void onToplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                zwlr_foreign_toplevel_handle_v1* handle) {
  auto* state = static_cast<ScreenDamage::State*>(data);
  // The handle's own events are of no interest here; without a listener they are dropped.
  state->handles.emplace_back(handle);
  if (!state->listing) state->windowAppeared = true;
}
void onToplevelsFinished(void*, zwlr_foreign_toplevel_manager_v1*) {}
const zwlr_foreign_toplevel_manager_v1_listener kToplevelListener = {onToplevel,
                                                                     onToplevelsFinished};

}  // namespace

void ScreenDamage::State::ask(OutputWatch& output) {
  output.events = FrameEvents{};
  output.copying = false;
  // A single pixel: the compositor still reports the damage of the whole output, and copies
  // next to nothing.
  output.frame.reset(zwlr_screencopy_manager_v1_capture_output_region(
      connection->screencopyManager(), /*overlay_cursor=*/0, output.object,
      static_cast<int32_t>(0), static_cast<int32_t>(0), 1, 1));
  listenToFrame(output.frame.get(), &output.events);
}

void ScreenDamage::State::advance() {
  const uint32_t version = connection->screencopyVersion();
  for (auto& output : outputs) {
    if (!output->frame) continue;
    FrameEvents& events = output->events;
    if (events.failed) {
      // An output that cannot be copied any more (switched off) reports nothing further.
      output->frame.reset();
      continue;
    }
    if (!output->copying && events.described(version)) {
      if (!events.shm) {
        output->frame.reset();
        continue;
      }
      if (!output->buffer) {
        output->buffer = ShmBuffer::create(connection->shm(), static_cast<int32_t>(events.shm->width),
                                           static_cast<int32_t>(events.shm->height),
                                           static_cast<int32_t>(events.shm->stride), events.shm->format);
        if (!output->buffer) {
          output->frame.reset();
          continue;
        }
      }
      zwlr_screencopy_frame_v1_copy_with_damage(output->frame.get(), output->buffer->buffer());
      output->copying = true;
    }
    if (!events.ready) continue;
    if (output->primed) {
      for (const DamageBox& box : events.damage) {
        // Boxes are in the output's pixels; the layout counts in its units.
        const double ppu = output->pixelsPerUnit;
        drawn.push_back(Rect{output->logical.x + box.x / ppu, output->logical.y + box.y / ppu,
                             box.width / ppu, box.height / ppu});
      }
    }
    output->primed = true;
    ask(*output);
  }
  connection->flush();
}

ScreenDamage::Seen ScreenDamage::State::take(const Rect& area) {
  Seen seen;
  for (const Rect& box : drawn) {
    std::optional<Rect> overlap = intersection(box, area);
    if (overlap && overlap->width > 0 && overlap->height > 0) {
      seen.thickest = std::max(seen.thickest, static_cast<int>(std::min(box.width, box.height)));
    }
  }
  drawn.clear();
  seen.window = windowAppeared;
  seen.layout = windowAppeared;
  windowAppeared = false;
  return seen;
}

std::unique_ptr<ScreenDamage> ScreenDamage::start(WaylandConnection& connection) {
  if (connection.screencopyManager() == nullptr || connection.screencopyVersion() < 2) return nullptr;
  auto state = std::make_unique<State>();
  state->connection = &connection;
  for (const OutputInfo& info : connection.outputs()) {
    auto output = std::make_unique<OutputWatch>();
    output->id = info.id;
    output->logical = info.logical;
    output->pixelsPerUnit = pixelsPerUnit(info);
    output->object = connection.outputObject(info.id);
    state->ask(*output);
    state->outputs.push_back(std::move(output));
  }
  if (state->outputs.empty()) return nullptr;
  if (zwlr_foreign_toplevel_manager_v1* manager = connection.bindToplevelManager()) {
    state->toplevels.reset(manager);
    zwlr_foreign_toplevel_manager_v1_add_listener(manager, &kToplevelListener, state.get());
  }
  State& s = *state;
  // The toplevels that exist now are announced before the first answers, which take a frame.
  const bool primed = connection.dispatchUntil(
      [&] {
        s.advance();
        return std::all_of(s.outputs.begin(), s.outputs.end(),
                           [](const auto& output) { return output->primed || !output->frame; });
      },
      Clock::now() + kFirstAnswerTimeout);
  s.listing = false;
  s.windowAppeared = false;
  if (!primed) return nullptr;
  return std::unique_ptr<ScreenDamage>(new ScreenDamage(std::move(state)));
}

ScreenDamage::ScreenDamage(std::unique_ptr<State> state) : state_(std::move(state)) {}

ScreenDamage::~ScreenDamage() {
  // Copies in flight are cancelled by destroying their frames; the manager stops announcing.
  for (auto& output : state_->outputs) output->frame.reset();
  state_->handles.clear();
  if (state_->toplevels) zwlr_foreign_toplevel_manager_v1_stop(state_->toplevels.get());
  state_->toplevels.reset();
  state_->connection->flush();
}

ScreenDamage::Seen ScreenDamage::sinceLastLook(const Rect& area) {
  if (!state_->connection->dispatchAvailable()) state_->broken = true;
  state_->advance();
  return state_->take(area);
}

std::optional<ScreenDamage::Change> ScreenDamage::nextChange(const Rect& area,
                                                             Clock::time_point deadline) {
  State& s = *state_;
  if (s.broken) return std::nullopt;
  Seen seen;
  s.connection->dispatchUntil(
      [&] {
        s.advance();
        seen = s.take(area);
        return static_cast<bool>(seen);
      },
      deadline);
  if (s.connection->failed()) s.broken = true;
  if (!seen) return std::nullopt;
  return Change{Clock::now(), seen};
}

int ScreenDamage::descriptor() const { return wl_display_get_fd(state_->connection->display()); }

}  // namespace zivra::platform::wlroots
