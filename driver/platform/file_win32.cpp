// SPDX-License-Identifier: MIT
#include "platform/file.h"

#include <windows.h>

namespace fp::platform {

namespace {
HANDLE asHandle(FileHandle h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

bool fileOpenAppend(const char *path, AppendFile &out) {
    HANDLE h = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
    LARGE_INTEGER size{};
    out.handle = reinterpret_cast<FileHandle>(h);
    out.pipeLike = false;
    out.size = GetFileSizeEx(h, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
    return true;
}

AppendFile fileStdErr() {
    AppendFile f;
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    f.handle = h == INVALID_HANDLE_VALUE || h == nullptr ? kNoFile : reinterpret_cast<FileHandle>(h);
    return f;
}

void fileClose(FileHandle h) {
    if (h != kNoFile) CloseHandle(asHandle(h));
}

bool fileReplace(const char *from, const char *to) { return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0; }

// Windows has no per-process bound on file size.
uint64_t fileSizeLimit() { return UINT64_MAX; }

bool fileRegularSize(FileHandle h, uint64_t &size) {
    LARGE_INTEGER s{};
    if (GetFileType(asHandle(h)) != FILE_TYPE_DISK || !GetFileSizeEx(asHandle(h), &s)) return false;
    size = static_cast<uint64_t>(s.QuadPart);
    return true;
}

// Writes block here: a write that takes nothing is a failure.
long fileWriteSome(FileHandle h, const void *data, size_t size) {
    DWORD done = 0;
    if (!WriteFile(asHandle(h), data, static_cast<DWORD>(size), &done, nullptr) || done == 0) return -1;
    return static_cast<long>(done);
}

void fileWaitWritable(FileHandle, int ms) { Sleep(static_cast<DWORD>(ms)); }

}  // namespace fp::platform
