/*
 * The file is opened first and then judged through its descriptor, so type and size belong to the
 * very file returned, even if path is replaced meanwhile.
 */
#include "regularfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qv {

int openRegular(const char* path, int flags, off_t& size, bool& notRegular) {
    notRegular = false;
    const int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        // A directory refuses writing, a FIFO without a reader a non-blocking writer.
        notRegular = errno == EISDIR || errno == ENXIO;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // close may overwrite errno, so fstat's reason is kept across it.
        const int why = errno;
        close(fd);
        errno = why;
        return -1;
    }
    // A directory or FIFO opened for reading gets this far.
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        notRegular = true;
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    // Other status flags, such as O_APPEND, stay set.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    size = st.st_size;
    return fd;
}

}  // namespace qv
