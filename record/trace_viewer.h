// The trace viewer of a recording: one HTML page, written into the recording's folder as
// index.html, that opens from disk (file://) in a browser. A page opened from disk may load
// scripts, pictures and videos by relative path but may not fetch files, so the steps come in
// trace.js, which the page loads as a script.
#pragma once

#include <string_view>

namespace zivra::record {

// The page (record/trace_viewer.html, built in).
std::string_view traceViewerPage();

}  // namespace zivra::record
