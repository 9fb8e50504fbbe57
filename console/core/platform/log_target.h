/* SPDX-License-Identifier: MIT */
// The system's side of saving a log (log_file.cpp): what a name stands for,
// the temporary file beside it, flushing, and putting the file in place.
// One implementation per system: log_target_posix.cpp, log_target_win32.cpp.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "log_file.h"

namespace fpcore::platform {

// File names as the system takes them whole: UTF-16 on Windows.
#if defined(_WIN32)
using PathText = std::wstring;
#else
using PathText = std::string;
#endif

// A narrow name (an argv's, in the system's code page) as a PathText.
PathText PathFromNarrow(const std::string &path);

// What the log goes to, once symlinks are followed.
struct LogTarget {
    PathText path;
    bool exists = false;
    // Of the existing file, for its replacement: permission bits, owner.
    unsigned mode = 0;
    long long owner = -1, group = -1;
};

// Finds <path>'s target. A character device or a FIFO is written with
// <bytes> there and then, and a name that is neither that nor a regular
// file (or a new name) is refused: both give the result to return.
std::optional<LogFileResult> ResolveLogTarget(const PathText &path, const std::string &bytes, LogTarget *target);

// A new file of a unique name beside the target, with the target's
// permission bits; null with errno set when it cannot be made.
std::FILE *CreateTemporary(const LogTarget &target, PathText *temp);

// Flushes the stream and the system's buffers to the disk.
bool FlushToDisk(std::FILE *file);
// Renames <from> over <to>, replacing it in one step.
bool RenameOver(const PathText &from, const PathText &to, std::string *reason);
std::FILE *OpenForWriting(const PathText &path);  // "wb"
int RemoveFile(const PathText &path);

// Portable helpers log_file.cpp defines.
std::string ErrnoText(int error);
LogFileResult WriteLogFileAt(const PathText &path, const std::vector<std::string> &lines);

}  // namespace fpcore::platform
