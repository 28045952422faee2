/*
 * Counts the CPUs in the calling thread's affinity mask, giving 1 when it cannot be read.
 */
#include "PKLStandard/Linux/io/CUsableCores.h"

#include <sched.h>

namespace veltomark_pkl {

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

}  // namespace veltomark_pkl
