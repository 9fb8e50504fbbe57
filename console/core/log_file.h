/* SPDX-License-Identifier: MIT */
// The saved log: the one file format and the one writer, used by the
// window's Save and by fprun's --log.
#pragma once

#include <string>
#include <vector>

namespace fpcore {

// The file's bytes: each line as it is (Windows-1251) followed by CR LF, no
// byte-order mark; no lines give an empty file.
std::string LogFileBytes(const std::vector<std::string> &lines);

enum class LogFileError {
    None,
    CannotCreate,  // the file (or its temporary) could not be created: nothing was written
    CannotWrite,   // writing, flushing or putting the file in place failed
};

struct LogFileResult {
    LogFileError error = LogFileError::None;
    std::string reason;  // the system's words for the failure (no file name); empty on success
    bool ok() const { return error == LogFileError::None; }
};

// Writes <lines> to <path> in the format above. A regular file (or a new
// name) is written through a temporary file of a unique name beside it that
// is flushed to the disk and renamed over it only when complete: an existing
// file is either replaced whole or left as it was, and no temporary file
// stays behind, also when the disk is full or a file-size limit is reached
// (the caller ignores SIGXFSZ). A replaced file keeps its permission bits.
// A symlink is followed to what it names, and left in place; a character
// device or a FIFO is written directly (a FIFO must have a reader, and one
// whose reader stops reading for 3 s fails as CannotWrite). Anything
// else - a folder, a block device, a socket - is refused as CannotCreate.
// Where the folder refuses the temporary file (no write permission) but
// <path> is an existing file, the file is rewritten in place instead: it is
// truncated and written, so a failure while writing (CannotWrite) leaves it
// holding only what was written before the failure; a file that cannot be
// opened for writing (CannotCreate) is left as it was.
// On Windows <path> is in the system's code page (a narrow argv's), and the
// wide form takes any name Windows takes.
LogFileResult WriteLogFile(const std::string &path, const std::vector<std::string> &lines);
#if defined(_WIN32)
LogFileResult WriteLogFile(const std::wstring &path, const std::vector<std::string> &lines);
#endif

}  // namespace fpcore
