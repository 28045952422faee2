// The container encoding on open descriptors, for callers that open the files
// themselves and want the reason of a failure (CPKLUtil::Fake and Unfake are the
// specified face on paths). Any thread; calls on different descriptors do not meet.
#pragma once

namespace veltomark_pkl {

// Writes the container encoding of the plain file inSource (read from its current
// position to its end, whatever its size says) to inDestination at its current position: for a file
// longer than one block the first block moves to the back. True when every byte was written; false
// with errno set (ENOSPC for a full disk), and then inDestination holds an unknown part.
bool EncodeContainer(int inSource, int inDestination);

// The reverse: the plain file of the container inSource (a regular file: its size
// places the moved block), written to inDestination at its current position. Same
// result rules; a container shorter than its size says is an error (EIO).
bool DecodeContainer(int inSource, int inDestination);

}  // namespace veltomark_pkl
