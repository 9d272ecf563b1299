#include "platform/cpu_features.h"

#if defined(__x86_64__)
#include <sys/platform/x86.h>
#endif

namespace zivra::platform {

bool cpuHasAvx2() {
#if defined(__x86_64__)
  return CPU_FEATURE_ACTIVE(AVX2);
#else
  return false;
#endif
}

}  // namespace zivra::platform
