// SPDX-License-Identifier: MIT
#include "platform/log_target.h"

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace fpcore {

// The wide name: any name Windows takes.
LogFileResult WriteLogFile(const std::wstring &path, const std::vector<std::string> &lines) {
    return platform::WriteLogFileAt(path, lines);
}

namespace platform {

// The name in the system's code page, as a narrow argv has it.
PathText PathFromNarrow(const std::string &path) {
    // The size includes the closing null; 0 means the conversion failed, and the one-null buffer
    // below then ends as an empty name.
    const int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 1), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), n);
    wide.resize(std::wcslen(wide.c_str()));
    return wide;
}

// The bytes go unused: nothing is written here, so a returned result is always a refusal.
std::optional<LogFileResult> ResolveLogTarget(const PathText &path, const std::string &, LogTarget *target) {
    std::error_code ec;
    // With an error_code the query does not throw; a name it cannot examine counts as no folder
    // and goes on.
    if (std::filesystem::is_directory(std::filesystem::path(path), ec))
        return LogFileResult{LogFileError::CannotCreate, ErrnoText(EISDIR)};
    *target = LogTarget{path};
    return std::nullopt;
}

std::FILE *CreateTemporary(const LogTarget &target, PathText *temp) {
    const std::wstring &path = target.path;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        // Either separator ends the folder part: "C:\logs\run.txt" keeps "C:\logs\", so the later
        // rename stays within one folder.
        const size_t slash = path.find_last_of(L"/\\");
        *temp = (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + L".fplog-" +
                std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount()) + L"-" +
                std::to_wstring(attempt) + L".tmp";
        // _O_EXCL fails on a name already taken instead of opening another writer's file;
        // _O_BINARY keeps line ends untranslated.
        const int fd = _wopen(temp->c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0) return _fdopen(fd, "wb");
        // Only a taken name is worth another attempt number; other errors return at once with
        // errno set.
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

// The order matters: fflush hands the stream's buffer to the system, and _commit can only flush
// what has arrived there.
bool FlushToDisk(std::FILE *file) { return std::fflush(file) == 0 && _commit(_fileno(file)) == 0; }

bool RenameOver(const PathText &from, const PathText &to, std::string *reason) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    *reason = std::system_category().message(static_cast<int>(GetLastError()));
    return false;
}

std::FILE *OpenForWriting(const PathText &path) { return _wfopen(path.c_str(), L"wb"); }

int RemoveFile(const PathText &path) { return _wremove(path.c_str()); }

}  // namespace platform
}  // namespace fpcore
