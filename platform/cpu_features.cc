#include "platform/cpu_features.h"

namespace zivra::platform {

bool cpuHasAvx2() {
#if defined(__x86_64__)
  // The compiler's runtime asks the processor (and the operating system, for the vector state)
  // once at start and answers from what it stored. glibc's CPU_FEATURE_ACTIVE would do the same,
  // but its header declares C's _Bool, which clang refuses in C++.
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace zivra::platform
