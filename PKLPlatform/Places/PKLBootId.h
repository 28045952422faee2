// The identifier the kernel gives this boot of the machine: the same for every process
// until the machine starts again, so that what only the page cache may hold yet (files
// not known to be on disk) is trusted while it is the same. Empty where it cannot be read.
#pragma once

#include <string>

namespace veltomark_pkl {

const std::string& PKLCurrentBootId();

}  // namespace veltomark_pkl
