// SPDX-License-Identifier: MIT
#include "log_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/log_target.h"

namespace fpcore {

namespace {

using platform::ErrnoText;
using platform::PathText;

LogFileResult Failure(LogFileError error, const std::string &reason) { return {error, reason}; }

// Writes, flushes and closes; false with <reason> set on any failure. The
// stream is closed in every case. Flushed to the disk, so that the rename
// never puts an incomplete file in place after a crash.
bool WriteAndClose(std::FILE *file, const std::string &bytes, std::string *reason) {
    errno = 0;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && platform::FlushToDisk(file);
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

// Truncates and writes an existing file where it is.
LogFileResult RewriteInPlace(const PathText &path, const std::string &bytes) {
    std::FILE *file = platform::OpenForWriting(path);
    if (!file) return Failure(LogFileError::CannotCreate, ErrnoText(errno));
    std::string reason;
    if (WriteAndClose(file, bytes, &reason)) return {};
    return Failure(LogFileError::CannotWrite, reason);
}

}  // namespace

std::string platform::ErrnoText(int error) { return std::strerror(error ? error : EIO); }

std::string LogFileBytes(const std::vector<std::string> &lines) {
    std::string bytes;
    for (const std::string &line : lines) {
        bytes += line;
        bytes += "\r\n";
    }
    return bytes;
}

LogFileResult WriteLogFile(const std::string &path, const std::vector<std::string> &lines) {
    return platform::WriteLogFileAt(platform::PathFromNarrow(path), lines);
}

LogFileResult platform::WriteLogFileAt(const PathText &path, const std::vector<std::string> &lines) {
    const std::string bytes = LogFileBytes(lines);
    LogTarget target;
    if (auto done = ResolveLogTarget(path, bytes, &target)) return *done;
    const PathText &destination = target.path;
    PathText temp;
    std::FILE *file = CreateTemporary(target, &temp);
    if (!file) {
        const int error = errno;
        if (FolderRefusesNewFiles(error) && IsRegularFile(destination)) return RewriteInPlace(destination, bytes);
        return Failure(LogFileError::CannotCreate, ErrnoText(error));
    }

    std::string reason;
    if (WriteAndClose(file, bytes, &reason) && RenameOver(temp, destination, &reason)) return {};
    RemoveFile(temp);
    return Failure(LogFileError::CannotWrite, reason);
}

}  // namespace fpcore
