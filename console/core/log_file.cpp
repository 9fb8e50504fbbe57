// SPDX-License-Identifier: MIT
#include "log_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#  include <sys/stat.h>
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <poll.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace fpcore {

namespace {

// File names as the system takes them whole: UTF-16 on Windows.
#if defined(_WIN32)
using PathText = std::wstring;
#else
using PathText = std::string;
#endif

LogFileResult Failure(LogFileError error, const std::string &reason) { return {error, reason}; }

std::string ErrnoText(int error) { return std::strerror(error ? error : EIO); }

// Flushes the stream and the system's buffers to the disk, so that the
// rename never puts an incomplete file in place after a crash.
bool FlushToDisk(std::FILE *file) {
    if (std::fflush(file) != 0) return false;
#if defined(_WIN32)
    return _commit(_fileno(file)) == 0;
#else
    return fsync(fileno(file)) == 0;
#endif
}

// Renames <from> over <to>, replacing it in one step.
bool ReplaceFile(const PathText &from, const PathText &to, std::string *reason) {
#if defined(_WIN32)
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    *reason = std::system_category().message(static_cast<int>(GetLastError()));
    return false;
#else
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    *reason = ErrnoText(errno);
    return false;
#endif
}

#if !defined(_WIN32)
// What the log goes to, once symlinks are followed: a regular file (or a new
// name) is replaced whole; a character device or a FIFO is written as it is.
struct Target {
    std::string path;    // symlinks followed
    bool exists = false;
    struct stat st {};
};

bool Resolve(const std::string &path, Target *target, std::string *reason) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(at.c_str(), &st) != 0) {
            if (errno != ENOENT) return *reason = ErrnoText(errno), false;
            *target = Target{at, false, {}};
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            *target = Target{at, true, st};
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

// A temporary file of a unique name beside <path>: two writers of one name
// never meet, and a long name leaves room for it.
std::FILE *CreateTemporary(const std::string &path, const Target &target, std::string *temp) {
    const size_t slash = path.rfind('/');
    *temp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".fplog-XXXXXX";
    const int fd = mkostemp(temp->data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    // The replaced file's permission bits (a file the user made private stays
    // private, a read-only one read-only) and, where allowed, its owner; a
    // new file gets what creating it would have given.
    mode_t mode;
    if (target.exists) {
        mode = target.st.st_mode & 07777;
        // Only the owner's own or root's change succeeds; otherwise the new
        // file stays the writer's, as any file it makes.
        if (fchown(fd, target.st.st_uid, target.st.st_gid) != 0) errno = 0;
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
#else
std::FILE *CreateTemporary(const std::wstring &path, std::wstring *temp) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const size_t slash = path.find_last_of(L"/\\");
        *temp = (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + L".fplog-" +
                std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount()) + L"-" +
                std::to_wstring(attempt) + L".tmp";
        const int fd = _wopen(temp->c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0) return _fdopen(fd, "wb");
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}
#endif

// Writes, flushes and closes; false with <reason> set on any failure. The
// stream is closed in every case.
bool WriteAndClose(std::FILE *file, const std::string &bytes, std::string *reason) {
    errno = 0;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && FlushToDisk(file);
    int savedErrno = errno;
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) *reason = ErrnoText(savedErrno);
    return ok;
}

// The folder refuses new files but the file itself may be writable: then it
// is rewritten where it is, as the user asked to replace it.
bool FolderRefusesNewFiles(int error) { return error == EACCES || error == EPERM; }

bool IsRegularFile(const PathText &path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

std::FILE *OpenFile(const PathText &path) {
#if defined(_WIN32)
    return _wfopen(path.c_str(), L"wb");
#else
    return std::fopen(path.c_str(), "wb");
#endif
}

int RemoveFile(const PathText &path) {
#if defined(_WIN32)
    return _wremove(path.c_str());
#else
    return std::remove(path.c_str());
#endif
}

// Truncates and writes an existing file where it is.
LogFileResult RewriteInPlace(const PathText &path, const std::string &bytes) {
    std::FILE *file = OpenFile(path);
    if (!file) return Failure(LogFileError::CannotCreate, ErrnoText(errno));
    std::string reason;
    if (WriteAndClose(file, bytes, &reason)) return {};
    return Failure(LogFileError::CannotWrite, reason);
}

}  // namespace

std::string LogFileBytes(const std::vector<std::string> &lines) {
    std::string bytes;
    for (const std::string &line : lines) {
        bytes += line;
        bytes += "\r\n";
    }
    return bytes;
}

#if defined(_WIN32)
// The name in the system's code page, as a narrow argv has it.
LogFileResult WriteLogFile(const std::string &path, const std::vector<std::string> &lines) {
    const int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 1), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), n);
    wide.resize(std::wcslen(wide.c_str()));
    return WriteLogFile(wide, lines);
}

LogFileResult WriteLogFile(const std::wstring &path, const std::vector<std::string> &lines) {
    const std::string bytes = LogFileBytes(lines);
    std::wstring temp;
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::path(path), ec))
        return Failure(LogFileError::CannotCreate, ErrnoText(EISDIR));
    const std::wstring &destination = path;
    std::FILE *file = CreateTemporary(path, &temp);
#else
LogFileResult WriteLogFile(const std::string &path, const std::vector<std::string> &lines) {
    const std::string bytes = LogFileBytes(lines);
    std::string temp;
    Target target;
    std::string resolveFailure;
    if (!Resolve(path, &target, &resolveFailure)) return Failure(LogFileError::CannotCreate, resolveFailure);
    if (target.exists) {
        const mode_t type = target.st.st_mode & S_IFMT;
        if (type == S_IFCHR || type == S_IFIFO) return WriteInPlace(target.path, bytes);
        if (type == S_IFDIR) return Failure(LogFileError::CannotCreate, ErrnoText(EISDIR));
        if (type != S_IFREG)
            return Failure(LogFileError::CannotCreate, "not a regular file, a character device or a FIFO");
    }
    const std::string &destination = target.path;
    std::FILE *file = CreateTemporary(destination, target, &temp);
#endif
    if (!file) {
        const int error = errno;
        if (FolderRefusesNewFiles(error) && IsRegularFile(destination)) return RewriteInPlace(destination, bytes);
        return Failure(LogFileError::CannotCreate, ErrnoText(error));
    }

    std::string reason;
    if (WriteAndClose(file, bytes, &reason) && ReplaceFile(temp, destination, &reason)) return {};
    RemoveFile(temp);
    return Failure(LogFileError::CannotWrite, reason);
}

}  // namespace fpcore
