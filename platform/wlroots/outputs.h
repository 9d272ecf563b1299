// A Wayland compositor's outputs as the platform layer describes them, and the monitor records
// made from them.
//
// Coordinates are the compositor's layout coordinates (logical pixels): an output at scale 2
// shows 1920x1080 layout units with 3840x2160 pixels. Points and rectangles of the operations
// are layout coordinates on this platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "platform/screen.h"

namespace zivra::platform::wlroots {

struct OutputInfo {
  uint32_t id = 0;     // the wl_output global's registry name: stable while the output exists
  std::string name;    // the connector name ("HEADLESS-1", "DP-2"); empty when not announced
  Rect logical;        // position and size in the layout (xdg-output)
  int32_t pixelWidth = 0;   // the current mode, before the output's transform
  int32_t pixelHeight = 0;
  int32_t scale = 1;        // wl_output's integer scale (a fractional one shows in `logical`)
  int32_t transform = 0;    // wl_output.transform: 0 normal, 1-3 rotated, 4-7 flipped
  bool operator==(const OutputInfo&) const = default;
};

// Pixels per layout unit across the output (its transform applied): 1.5 for a 2880-pixel-wide
// output 1920 units wide. 1 when either size is unknown.
double pixelsPerUnit(const OutputInfo& output);

// The monitors of `outputs`, in their order: bounds are the logical rectangles; an output with
// the same rectangle as an earlier one mirrors it. The main monitor is the output at the layout's
// origin, else the first. Outputs of empty size are left out.
MonitorList monitorsFrom(const std::vector<OutputInfo>& outputs);

// The smallest rectangle holding every output: the space the virtual pointer's absolute motion
// spans. None without outputs.
std::optional<Rect> layoutBounds(const std::vector<OutputInfo>& outputs);

// The output containing the point (left and top edges inside), the earliest when several do.
const OutputInfo* outputAt(const std::vector<OutputInfo>& outputs, const Point& point);

}  // namespace zivra::platform::wlroots
