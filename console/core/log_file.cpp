#include "log_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#  include <io.h>
#  include <windows.h>
#else
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace fpcore {

namespace {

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

// The replaced file's permission bits for the new one (a file the user made
// private stays private); nothing to do for a new file.
void KeepMode(std::FILE *file, const std::string &path) {
#if !defined(_WIN32)
    struct stat target {};
    if (stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode))
        (void)fchmod(fileno(file), target.st_mode & 07777);
#else
    (void)file;
    (void)path;
#endif
}

// Renames <from> over <to>, replacing it in one step.
bool ReplaceFile(const std::string &from, const std::string &to, std::string *reason) {
#if defined(_WIN32)
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    *reason = std::system_category().message(static_cast<int>(GetLastError()));
    return false;
#else
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    *reason = ErrnoText(errno);
    return false;
#endif
}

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

bool IsRegularFile(const std::string &path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

LogFileResult WriteInPlace(const std::string &path, const std::string &bytes) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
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

LogFileResult WriteLogFile(const std::string &path, const std::vector<std::string> &lines) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return Failure(LogFileError::CannotCreate, ErrnoText(EISDIR));

    const std::string bytes = LogFileBytes(lines);
    const std::string temp = path + ".fprun-tmp";
    std::FILE *file = std::fopen(temp.c_str(), "wb");
    if (!file) {
        const int error = errno;
        if (FolderRefusesNewFiles(error) && IsRegularFile(path)) return WriteInPlace(path, bytes);
        return Failure(LogFileError::CannotCreate, ErrnoText(error));
    }
    KeepMode(file, path);

    std::string reason;
    if (WriteAndClose(file, bytes, &reason) && ReplaceFile(temp, path, &reason)) return {};
    std::remove(temp.c_str());
    return Failure(LogFileError::CannotWrite, reason);
}

}  // namespace fpcore
