// Opening a file that the user names (the book, the learning file, a tablebase) only when it is a
// regular file. Anything else could block the open or a read for good (a FIFO) or never end a
// read (a device).
#pragma once

#include <sys/types.h>

namespace qv {

// Opens path without waiting for a writer (a FIFO would block the open) and keeps it only when it
// is a regular file, with O_NONBLOCK cleared again; -1 otherwise, with errno telling why and
// notRegular set when something other than a regular file is there. size receives the file's
// size. O_CLOEXEC is always added; a created file gets mode 0644.
int openRegular(const char* path, int flags, off_t& size, bool& notRegular);

}  // namespace qv
