/*
 * Derives monitor records, the overall layout rectangle and point lookups from a compositor's
 * outputs, without keeping any state. Outputs of empty size count neither as monitors nor towards
 * the layout rectangle.
 */
#include "platform/wlroots/outputs.h"

#include <algorithm>
#include <cmath>

namespace zivra::platform::wlroots {

double pixelsPerUnit(const OutputInfo& output) {
  // Odd transforms turn the output by 90 or 270 degrees: its pixel rows run down the layout.
  const bool turned = output.transform % 2 == 1;
  // A 3840x2160 mode turned by 90 degrees and shown 1080 units wide gives 2160 / 1080 = 2.
  const double pixels = turned ? output.pixelHeight : output.pixelWidth;
  if (pixels <= 0 || output.logical.width <= 0) return 1;
  return pixels / output.logical.width;
}

MonitorList monitorsFrom(const std::vector<OutputInfo>& outputs) {
  MonitorList list;
  for (const OutputInfo& output : outputs) {
    if (output.logical.width <= 0 || output.logical.height <= 0) continue;
    Monitor monitor;
    monitor.id = output.id;
    monitor.bounds = output.logical;
    const double perUnit = pixelsPerUnit(output);
    // Scaling the logical size gives pixels as laid out, already turned: 1080x1920 units at 2
    // become 2160x3840. The ratio across serves both axes.
    monitor.pixelWidth = std::llround(output.logical.width * perUnit);
    monitor.pixelHeight = std::llround(output.logical.height * perUnit);
    for (const Monitor& earlier : list.monitors) {
      if (earlier.bounds == monitor.bounds) {
        // The scan stops at the earliest output with this rectangle, so a third copy names the
        // same monitor as the second.
        monitor.mirrors = earlier.mirrors.value_or(earlier.id);
        break;
      }
    }
    list.monitors.push_back(monitor);
  }
  if (list.monitors.empty()) return list;
  list.mainId = list.monitors.front().id;
  for (const Monitor& monitor : list.monitors) {
    if (monitor.bounds.x == 0 && monitor.bounds.y == 0) {
      list.mainId = monitor.id;
      break;
    }
  }
  return list;
}

std::optional<Rect> layoutBounds(const std::vector<OutputInfo>& outputs) {
  std::optional<Rect> bounds;
  for (const OutputInfo& output : outputs) {
    const Rect& r = output.logical;
    if (r.width <= 0 || r.height <= 0) continue;
    if (!bounds) {
      bounds = r;
      continue;
    }
    const double left = std::min(bounds->minX(), r.minX());
    const double top = std::min(bounds->minY(), r.minY());
    const double right = std::max(bounds->maxX(), r.maxX());
    const double bottom = std::max(bounds->maxY(), r.maxY());
    // Edges may be negative: outputs spanning -1280 to 0 and 0 to 1920 give x -1280 and width
    // 3200.
    bounds = Rect{left, top, right - left, bottom - top};
  }
  return bounds;
}

const OutputInfo* outputAt(const std::vector<OutputInfo>& outputs, const Point& point) {
  for (const OutputInfo& output : outputs) {
    // The result points into the caller's vector and is valid only while that is unchanged.
    if (contains(output.logical, point)) return &output;
  }
  return nullptr;
}

}  // namespace zivra::platform::wlroots
