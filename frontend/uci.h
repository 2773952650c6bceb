// The UCI front end: the program entry, the command loop and the output routines.
#pragma once

namespace qv {

// The process entry; returns the exit status.
int uciMain();

}  // namespace qv
