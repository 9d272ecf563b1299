/*
 * Merges two separate readings of the same windows, the protocol's toplevels and sway's views,
 * into one list of records. With views, a first pass pairs exact matches and a second pairs what
 * is left when only one candidate fits; paired and toplevelOfView record the result from either
 * side, so that nothing is used twice. Records are then built from the views, followed by the
 * unpaired toplevels. The query's hidden filter applies only at that last stage, so windows that
 * are left out still take part in the pairing.
 */
#include "platform/wlroots/window_join.h"

#include <algorithm>

namespace zivra::platform::wlroots {
namespace {

// An empty application id leaves the field at its default, while an empty title is stored as it
// is.
void describe(WindowInfo& info, const std::string& title, const std::string& appId,
              const WindowQuery& query) {
  if (query.names) info.name = title;
  if (query.classes && !appId.empty()) info.applicationId = appId;
}

}  // namespace

std::vector<JoinedWindow> joinWindows(const std::vector<ToplevelInfo>& toplevels,
                                      const std::optional<std::vector<SwayView>>& views,
                                      const WindowQuery& query) {
  std::vector<JoinedWindow> joined;
  if (!views) {
    for (size_t i = 0; i < toplevels.size(); ++i) {
      const ToplevelInfo& toplevel = toplevels[i];
      if (toplevel.minimized && !query.hidden) continue;
      JoinedWindow window;
      window.toplevel = i;
      // Counted over the whole list, including entries skipped above: of three toplevels with the
      // second minimised, the others get 1 and 3. The number is thus the same whether or not
      // hidden windows are asked for.
      window.info.window = window.info.frame = static_cast<uint32_t>(i + 1);
      window.info.minimized = toplevel.minimized;
      describe(window.info, toplevel.title, toplevel.appId, query);
      joined.push_back(std::move(window));
    }
    return joined;
  }

  // Views in the order they were made, to pair with toplevels alike.
  std::vector<size_t> byAge(views->size());
  for (size_t i = 0; i < byAge.size(); ++i) byAge[i] = i;
  std::stable_sort(byAge.begin(), byAge.end(),
                   [&](size_t a, size_t b) { return (*views)[a].id < (*views)[b].id; });
  std::vector<std::optional<size_t>> toplevelOfView(views->size());
  std::vector<bool> paired(toplevels.size(), false);
  // Each free toplevel takes the oldest free view that matches. If two toplevels are alike and
  // their views have ids 12 and 9, the first takes 9 and the second 12.
  auto pair = [&](auto matches) {
    for (size_t t = 0; t < toplevels.size(); ++t) {
      if (paired[t]) continue;
      for (size_t v : byAge) {
        if (toplevelOfView[v] || !matches(toplevels[t], (*views)[v])) continue;
        toplevelOfView[v] = t;
        paired[t] = true;
        break;
      }
    }
  };
  pair([](const ToplevelInfo& t, const SwayView& v) { return t.appId == v.appId && t.title == v.title; });
  // A title that changed between the two readings: the only unpaired view of the application.
  for (size_t t = 0; t < toplevels.size(); ++t) {
    if (paired[t]) continue;
    std::optional<size_t> only;
    size_t candidates = 0;
    for (size_t v = 0; v < views->size(); ++v) {
      if (!toplevelOfView[v] && (*views)[v].appId == toplevels[t].appId) {
        only = v;
        ++candidates;
      }
    }
    // With two or more candidates the choice would be a guess, so the toplevel stays unpaired and
    // is listed separately below.
    if (candidates == 1) {
      toplevelOfView[*only] = t;
      paired[t] = true;
    }
  }

  for (size_t v = 0; v < views->size(); ++v) {
    const SwayView& view = (*views)[v];
    // Only the toplevel knows this state, so a view without one counts as not minimised.
    const bool minimized = toplevelOfView[v] && toplevels[*toplevelOfView[v]].minimized;
    if (!query.hidden && (!view.visible || minimized)) continue;
    JoinedWindow window;
    window.toplevel = toplevelOfView[v];
    window.view = view;
    window.info.window = window.info.frame = static_cast<uint32_t>(view.id);
    window.info.ownerPid = view.pid;
    window.info.bounds = view.rect;
    window.info.minimized = minimized;
    describe(window.info, view.title, view.appId, query);
    joined.push_back(std::move(window));
  }
  for (size_t t = 0; t < toplevels.size(); ++t) {
    if (paired[t] || (toplevels[t].minimized && !query.hidden)) continue;
    // A toplevel the IPC did not list (made between the two readings): no number of its own
    // can be given; it is listed with what the protocol tells.
    JoinedWindow window;
    window.toplevel = t;
    window.info.minimized = toplevels[t].minimized;
    describe(window.info, toplevels[t].title, toplevels[t].appId, query);
    joined.push_back(std::move(window));
  }
  return joined;
}

}  // namespace zivra::platform::wlroots
