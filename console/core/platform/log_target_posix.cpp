// SPDX-License-Identifier: MIT
#include "platform/log_target.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fpcore::platform {

namespace {

LogFileResult Failure(LogFileError error, const std::string &reason) { return {error, reason}; }

// A descriptor opened non-blocking (a FIFO, a device) may stall at most
// this long in all before the write is given up: a reader that stopped
// reading must not hold the program.
constexpr int kStallMs = 3000;

bool WriteAll(int fd, const std::string &bytes) {
    size_t done = 0;
    int stalledMs = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (stalledMs >= kStallMs) {
                errno = ETIMEDOUT;
                return false;
            }
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            stalledMs += 100;
            continue;
        }
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A device or FIFO: no temporary file, no rename, nothing replaced. A FIFO
// nobody reads is refused rather than waited on, and one whose reader stops
// reading is given up after kStallMs: the descriptor stays non-blocking.
LogFileResult WriteInPlace(const std::string &path, const std::string &bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Failure(LogFileError::CannotCreate, ErrnoText(errno));
    errno = 0;
    bool ok = WriteAll(fd, bytes);
    int savedErrno = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    return ok ? LogFileResult{} : Failure(LogFileError::CannotWrite, ErrnoText(savedErrno));
}

// Follows symlinks to what <path> names: a regular file (or a new name) is
// replaced whole; a character device or a FIFO is written as it is.
bool Resolve(const std::string &path, LogTarget *target, mode_t *type, std::string *reason) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(at.c_str(), &st) != 0) {
            if (errno != ENOENT) return *reason = ErrnoText(errno), false;
            *target = LogTarget{at, false, 0, -1, -1};
            *type = 0;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            *target = LogTarget{at, true, static_cast<unsigned>(st.st_mode & 07777), static_cast<long long>(st.st_uid),
                                static_cast<long long>(st.st_gid)};
            *type = st.st_mode & S_IFMT;
            return true;
        }
        char link[4096];
        const ssize_t n = readlink(at.c_str(), link, sizeof link - 1);
        if (n < 0) return *reason = ErrnoText(errno), false;
        std::string next(link, static_cast<size_t>(n));
        if (next.empty() || next[0] != '/') {  // relative to the link's folder
            const size_t slash = at.rfind('/');
            next = (slash == std::string::npos ? std::string() : at.substr(0, slash + 1)) + next;
        }
        at = next;
    }
    *reason = ErrnoText(ELOOP);
    return false;
}

}  // namespace

PathText PathFromNarrow(const std::string &path) { return path; }

std::optional<LogFileResult> ResolveLogTarget(const PathText &path, const std::string &bytes, LogTarget *target) {
    std::string reason;
    mode_t type = 0;
    if (!Resolve(path, target, &type, &reason)) return Failure(LogFileError::CannotCreate, reason);
    if (!target->exists) return std::nullopt;
    if (type == S_IFCHR || type == S_IFIFO) return WriteInPlace(target->path, bytes);
    if (type == S_IFDIR) return Failure(LogFileError::CannotCreate, ErrnoText(EISDIR));
    if (type != S_IFREG) return Failure(LogFileError::CannotCreate, "not a regular file, a character device or a FIFO");
    return std::nullopt;
}

// A temporary file of a unique name beside <path>: two writers of one name
// never meet, and a long name leaves room for it.
std::FILE *CreateTemporary(const LogTarget &target, PathText *temp) {
    const std::string &path = target.path;
    const size_t slash = path.rfind('/');
    *temp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".fplog-XXXXXX";
    const int fd = mkostemp(temp->data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    // The replaced file's permission bits (a file the user made private stays
    // private, a read-only one read-only) and, where allowed, its owner; a
    // new file gets what creating it would have given.
    mode_t mode;
    if (target.exists) {
        mode = static_cast<mode_t>(target.mode);
        // Only the owner's own or root's change succeeds; otherwise the new
        // file stays the writer's, as any file it makes.
        if (fchown(fd, static_cast<uid_t>(target.owner), static_cast<gid_t>(target.group)) != 0) errno = 0;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    (void)fchmod(fd, mode);
    std::FILE *file = fdopen(fd, "wb");
    if (!file) {
        const int savedErrno = errno;
        ::close(fd);
        std::remove(temp->c_str());
        errno = savedErrno;
    }
    return file;
}

bool FlushToDisk(std::FILE *file) { return std::fflush(file) == 0 && fsync(fileno(file)) == 0; }

bool RenameOver(const PathText &from, const PathText &to, std::string *reason) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    *reason = ErrnoText(errno);
    return false;
}

std::FILE *OpenForWriting(const PathText &path) { return std::fopen(path.c_str(), "wb"); }

int RemoveFile(const PathText &path) { return std::remove(path.c_str()); }

}  // namespace fpcore::platform
