// Writing the container encoding on open descriptors, for callers that open the files
// themselves and want the reason of a failure (CPKLUtil::Fake is the specified face on
// paths; CContainerReader reads a container in place). Any thread; calls on different
// descriptors do not meet.
#pragma once

namespace veltomark_pkl {

// Writes the container encoding of the plain file inSource (read from its current
// position to its end, whatever its size says) to inDestination at its current
// position: for a file longer than one block the first block moves to the back. True
// when every byte was written; false with errno set (ENOSPC for a full disk), and then
// inDestination holds an unknown part.
bool EncodeContainer(int inSource, int inDestination);

}  // namespace veltomark_pkl
