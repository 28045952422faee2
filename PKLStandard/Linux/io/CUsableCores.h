// The threads this process may run on: its CPU affinity, at least 1. Any thread.
#pragma once

namespace veltomark_pkl {

unsigned UsableCores();

}  // namespace veltomark_pkl
