// What a recording folder already holds, for continuing it: the steps recorded, the bytes it
// takes, the name of the next video, and the repairs a process that ended mid-write needs.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace zivra::record {

// The names of the files lines are appended to.
inline constexpr char kStepsFile[] = "steps.jsonl";
inline constexpr char kTraceFile[] = "trace.js";
inline constexpr char kViewerFile[] = "index.html";

// Takes back a last line without its line end in each file lines are appended to (steps, trace
// and captions), and removes pictures left half-written (their temporary files). Returns the
// error number of a failed repair, 0 when none failed.
int repairFolder(int directoryFd);

// The number of the next step: one after the highest of those in steps.jsonl's last line and in
// the picture files' names; 1 in an empty folder.
uint64_t nextStepNumber(int directoryFd);

// The bytes of the regular files in the folder.
int64_t folderBytes(int directoryFd);

// The file names of the next video and its captions: "screen.webm" and "actions.vtt" while
// neither exists, else "screen-N.webm" and "actions-N.vtt" for the lowest free N from 2.
std::pair<std::string, std::string> nextVideoNames(int directoryFd);

}  // namespace zivra::record
