// SPDX-License-Identifier: MIT
#include "trace_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace fpcore::platform {

std::FILE *OpenTraceCopy(const char *path) {
    if (std::strcmp(path, "-") == 0) return stderr;
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;  // ENXIO: a FIFO with no reader
    struct stat st {};
    // A regular file never blocks for long: it is written as any file is.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE *file = ::fdopen(fd, "a");
    if (!file) ::close(fd);
    return file;
}

}  // namespace fpcore::platform
