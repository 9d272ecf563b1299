// What the processor can run, for code that picks a vector path once.
#pragma once

namespace zivra::platform {

// True iff AVX2 instructions are usable (present, and enabled by the operating system).
// Read from what was found when the process started: asking the processor again costs
// several microseconds per question on a virtual machine, where each one traps.
bool cpuHasAvx2();

}  // namespace zivra::platform
