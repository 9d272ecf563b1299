/*
 * Takes a one-time snapshot of the compositor's toplevel windows and can ask for one of them to be
 * activated. Reading binds the manager and makes a round trip, during which the callbacks fill one
 * heap record per window through the user-data pointer. The constructor then orders those records,
 * drops closed ones and copies their details into the public list. Events handled later still
 * change the records but not that list, whose indices activation uses to find the handles.
 */
#include "platform/wlroots/toplevels.h"

#include <algorithm>

#include "platform/wlroots/wayland_connection.h"
#include "platform/wlroots/wayland_objects.h"

namespace zivra::platform::wlroots {

namespace {

struct Toplevel {
  const WaylandConnection* connection = nullptr;
  ToplevelHandlePtr handle;
  ToplevelInfo info;
  // Raw handle as the compositor sent it, null for no parent. It is compared with other handles
  // and not dereferenced, so it may name a window that is gone.
  zwlr_foreign_toplevel_handle_v1* parent = nullptr;
  bool closed = false;
};

}  // namespace

struct ToplevelList::State {
  WaylandConnection* connection = nullptr;
  ToplevelManagerPtr manager;
  // Held by pointer because each listener keeps the record's raw address, which must survive
  // growth, reversal and erasure of the vector.
  std::vector<std::unique_ptr<Toplevel>> toplevels;  // in the order announced
};

namespace {

Toplevel& toplevelOf(void* data) { return *static_cast<Toplevel*>(data); }

void onTitle(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
  toplevelOf(data).info.title = title;
}
void onAppId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId) {
  toplevelOf(data).info.appId = appId;
}
// Translates the compositor's output object into the connection's id for it by comparing pointers;
// an object the connection does not list gives none, and the callers then leave the window's
// outputs unchanged.
std::optional<uint32_t> outputId(const WaylandConnection& connection, const wl_output* object) {
  for (const OutputInfo& output : connection.outputs()) {
    if (connection.outputObject(output.id) == object) return output.id;
  }
  return std::nullopt;
}
void onOutputEnter(void* data, zwlr_foreign_toplevel_handle_v1*, wl_output* output) {
  Toplevel& toplevel = toplevelOf(data);
  std::optional<uint32_t> id = outputId(*toplevel.connection, output);
  std::vector<uint32_t>& outputs = toplevel.info.outputs;
  // A repeated enter adds no second entry, so the ids stay unique.
  if (id && std::find(outputs.begin(), outputs.end(), *id) == outputs.end()) outputs.push_back(*id);
}
void onOutputLeave(void* data, zwlr_foreign_toplevel_handle_v1*, wl_output* output) {
  Toplevel& toplevel = toplevelOf(data);
  if (std::optional<uint32_t> id = outputId(*toplevel.connection, output)) {
    std::erase(toplevel.info.outputs, *id);
  }
}
void onState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
  ToplevelInfo& info = toplevelOf(data).info;
  // The array carries the whole current state, not a change: after {maximized, activated}, an
  // array holding just activated must leave maximized false.
  info.maximized = info.minimized = info.activated = info.fullscreen = false;
  const auto* state = static_cast<const uint32_t*>(states->data);
  // The array's size is in bytes: 8 bytes hold two states.
  for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i) {
    switch (state[i]) {
      case ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MAXIMIZED: info.maximized = true; break;
      case ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED: info.minimized = true; break;
      case ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED: info.activated = true; break;
      case ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_FULLSCREEN: info.fullscreen = true; break;
      default: break;
    }
  }
}
void onDone(void*, zwlr_foreign_toplevel_handle_v1*) {}
void onClosed(void* data, zwlr_foreign_toplevel_handle_v1*) { toplevelOf(data).closed = true; }
void onParent(void* data, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1* parent) {
  toplevelOf(data).parent = parent;
}
const zwlr_foreign_toplevel_handle_v1_listener kHandleListener = {
    onTitle, onAppId, onOutputEnter, onOutputLeave, onState, onDone, onClosed, onParent};

void onToplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
  auto* state = static_cast<ToplevelList::State*>(data);
  auto toplevel = std::make_unique<Toplevel>();
  toplevel->connection = state->connection;
  toplevel->handle.reset(handle);
  // The listener is attached inside the announcing callback, before the handle's own events are
  // dispatched; libwayland drops events for an object without one. The address stays valid when
  // the unique_ptr is moved below.
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kHandleListener, toplevel.get());
  state->toplevels.push_back(std::move(toplevel));
}
void onFinished(void*, zwlr_foreign_toplevel_manager_v1*) {}
const zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {onToplevel, onFinished};

}  // namespace

std::unique_ptr<ToplevelList> ToplevelList::read(WaylandConnection& connection) {
  zwlr_foreign_toplevel_manager_v1* manager = connection.bindToplevelManager();
  if (manager == nullptr) return nullptr;
  auto state = std::make_unique<State>();
  state->connection = &connection;
  state->manager.reset(manager);
  zwlr_foreign_toplevel_manager_v1_add_listener(manager, &kManagerListener, state.get());
  // Every toplevel and its details come in answer to the bind.
  if (!connection.roundtrip()) return nullptr;
  return std::unique_ptr<ToplevelList>(new ToplevelList(connection, std::move(state)));
}

ToplevelList::ToplevelList(WaylandConnection& connection, std::unique_ptr<State> state)
    : connection_(connection), state_(std::move(state)) {
  // wlroots announces the newest toplevel first: the list is turned round to the order they
  // were made in.
  std::reverse(state_->toplevels.begin(), state_->toplevels.end());
  // Must come before the parent search, since erasing afterwards would shift the indices it
  // stores. A child whose parent has closed finds no match and keeps no parent.
  std::erase_if(state_->toplevels, [](const auto& toplevel) { return toplevel->closed; });
  for (const auto& toplevel : state_->toplevels) {
    ToplevelInfo info = toplevel->info;
    for (size_t i = 0; i < state_->toplevels.size(); ++i) {
      if (toplevel->parent != nullptr && state_->toplevels[i]->handle.get() == toplevel->parent) {
        // Announced as C, B, A, the list is now A, B, C; if A is C's parent, C gets parent 0.
        info.parent = i;
      }
    }
    infos_.push_back(std::move(info));
  }
}

ToplevelList::~ToplevelList() {
  // Handles go before the manager that announced them, and the flush comes last to send the
  // requests queued here.
  state_->toplevels.clear();
  if (state_->manager) zwlr_foreign_toplevel_manager_v1_stop(state_->manager.get());
  state_->manager.reset();
  connection_.flush();
}

bool ToplevelList::activate(size_t index) {
  if (index >= state_->toplevels.size() || connection_.seat() == nullptr) return false;
  zwlr_foreign_toplevel_handle_v1_activate(state_->toplevels[index]->handle.get(), connection_.seat());
  // True says that the round trip succeeded, not that the window was activated.
  return connection_.roundtrip();
}

}  // namespace zivra::platform::wlroots
