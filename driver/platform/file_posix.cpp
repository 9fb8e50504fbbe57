// SPDX-License-Identifier: MIT
#include "platform/file.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fp::platform {

static_assert(kWholePipeWrite <= PIPE_BUF, "a short write must go into a pipe in one piece");

bool fileOpenAppend(const char *path, AppendFile &out) {
    // Non-blocking: a FIFO with no reader refuses at once (ENXIO) instead of
    // holding the opening for good.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) return false;
    struct stat info {};
    out.handle = fd;
    out.pipeLike = ::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode);
    out.size = !out.pipeLike ? static_cast<uint64_t>(info.st_size) : 0;
    return true;
}

AppendFile fileStdErr() {
    AppendFile f;
    struct stat info {};
    f.handle = 2;
    f.pipeLike = ::fstat(2, &info) == 0 && !S_ISREG(info.st_mode);
    return f;
}

void fileClose(FileHandle h) {
    if (h >= 0) ::close(static_cast<int>(h));
}

bool fileReplace(const char *from, const char *to) { return std::rename(from, to) == 0; }

uint64_t fileSizeLimit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_FSIZE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return static_cast<uint64_t>(lim.rlim_cur);
}

bool fileRegularSize(FileHandle h, uint64_t &size) {
    struct stat info {};
    if (::fstat(static_cast<int>(h), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    size = static_cast<uint64_t>(info.st_size);
    return true;
}

long fileWriteSome(FileHandle h, const void *data, size_t size) {
    for (;;) {
        const ssize_t n = ::write(static_cast<int>(h), data, size);
        if (n > 0) return static_cast<long>(n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return -1;
    }
}

void fileWaitWritable(FileHandle h, int ms) {
    pollfd p{static_cast<int>(h), POLLOUT, 0};
    ::poll(&p, 1, ms);
}

}  // namespace fp::platform
