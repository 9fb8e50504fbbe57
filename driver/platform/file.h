/* SPDX-License-Identifier: MIT */
// A file the driver appends text to (the frame trace): a regular file, or a
// FIFO or device whose reader may stop reading, which must never hold the
// exchange for long. A handle is a descriptor, or a HANDLE on Windows;
// kNoFile when none.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fp::platform {

using FileHandle = intptr_t;
constexpr FileHandle kNoFile = -1;

// A write of at most this many bytes goes into a pipe in one piece, never
// interleaved with another writer's.
constexpr size_t kWholePipeWrite = 1024;

struct AppendFile {
    FileHandle handle = kNoFile;
    bool pipeLike = false;  // a FIFO or a device: not a file that grows
    uint64_t size = 0;      // bytes already in a regular file
};

// Opens <path> for appending, created if missing. Never waits for a reader:
// a FIFO nobody reads is refused at once.
bool fileOpenAppend(const char *path, AppendFile &out);
// The process's standard error, as an AppendFile (not to be closed).
AppendFile fileStdErr();
void fileClose(FileHandle h);

// Renames <from> to <to>, replacing what <to> named.
bool fileReplace(const char *from, const char *to);

// The size a file of this process may not grow past (UINT64_MAX: none);
// a write beyond it would raise a signal instead of failing.
uint64_t fileSizeLimit();
// The size of a regular file; false for anything else.
bool fileRegularSize(FileHandle h, uint64_t &size);

// Writes some of <data>: the bytes written, 0 when the reader is not taking
// any now (retry after fileWaitWritable), -1 on failure.
long fileWriteSome(FileHandle h, const void *data, size_t size);
// Waits at most <ms> for room to write.
void fileWaitWritable(FileHandle h, int ms);

}  // namespace fp::platform
