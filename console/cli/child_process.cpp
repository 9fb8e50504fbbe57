// SPDX-License-Identifier: MIT
#include "child_process.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves it to the program to declare environ. StartChild hands it to the spawn call, so the
// child runs with the parent's environment.
extern char **environ;
#endif

namespace fprun {

#if defined(_WIN32)

namespace {

// One argument as the C runtime's parser reads it back.
std::string Quote(const std::string &arg) {
    std::string out = "\"";
    // Backslashes are counted and held back, because how many must be written depends on the
    // character that follows them.
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quote each held backslash is doubled and one more escapes the quote: one
        // backslash and a quote come out as three backslashes and the quote. Before other
        // characters they stay as they were.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows these, so they are doubled. Otherwise an argument ending in a
    // backslash would escape that quote and run into the next argument.
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

}  // namespace

bool StartChild(const std::string &self, const std::vector<std::string> &args, const ChildOptions &options,
                ChildProcess *child) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
    // The pipe was made with both ends inheritable. The read end is the parent's alone, so it is
    // taken out of what the child inherits.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writeEnd;
    si.hStdError = options.mergeErrors ? writeEnd : GetStdHandle(STD_ERROR_HANDLE);
    std::string command = Quote(self);
    for (const std::string &arg : args) command += " " + Quote(arg);
    PROCESS_INFORMATION process{};
    child->started = CreateProcessA(self.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                                    &process) != 0;
    // Closed before the next child starts, so that only this one holds it.
    CloseHandle(writeEnd);
    if (!child->started) {
        CloseHandle(readEnd);
        return false;
    }
    // The child struct owns these handles from here on: WaitChild closes the process and the
    // thread, CloseChildOutput the pipe.
    child->id = reinterpret_cast<intptr_t>(process.hProcess);
    child->thread = reinterpret_cast<intptr_t>(process.hThread);
    child->output = reinterpret_cast<intptr_t>(readEnd);
    return true;
}

// A broken pipe is how Windows reports that the write end is gone, so it counts as the normal end,
// 0, and not as an error.
long ReadChild(ChildProcess &child, char *buffer, size_t size) {
    DWORD n = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(child.output), buffer, static_cast<DWORD>(size), &n, nullptr))
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return static_cast<long>(n);
}

// The -1 marks the output as closed, which makes a second call do nothing.
void CloseChildOutput(ChildProcess &child) {
    if (child.output == -1) return;
    CloseHandle(reinterpret_cast<HANDLE>(child.output));
    child.output = -1;
}

// Clearing started makes a second call return -1 and keeps KillChild away from a handle that is
// already closed. The id keeps its old value.
int WaitChild(ChildProcess &child) {
    if (!child.started) return -1;
    HANDLE process = reinterpret_cast<HANDLE>(child.id);
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    CloseHandle(reinterpret_cast<HANDLE>(child.thread));
    child.started = false;
    return static_cast<int>(code);
}

// Ends the child with exit code 1 but releases nothing; WaitChild is still needed to close the
// handles.
void KillChild(ChildProcess &child) {
    if (child.started) TerminateProcess(reinterpret_cast<HANDLE>(child.id), 1);
}

void InterruptChild(ChildProcess &, int) {}

#else

bool StartChild(const std::string &self, const std::vector<std::string> &args, const ChildOptions &options,
                ChildProcess *child) {
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of any program started later. The copies that dup2
    // makes on 1 and 2 lose the flag, so the child keeps just those.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    if (options.mergeErrors) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group whose number is the child's own pid.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    std::vector<std::string> strings{self};
    strings.insert(strings.end(), args.begin(), args.end());
    // argv points into the buffers of strings, so strings must be complete before the pointers are
    // taken and must outlive the spawn call. The null pointer ends the list.
    std::vector<char *> argv;
    for (std::string &s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    // Found by path when it has one; only a bare name is looked up in PATH.
    const bool bare = self.find('/') == std::string::npos;
    pid_t pid = -1;
    // The spawn functions return an error number rather than setting errno; 0 is success.
    child->started =
        (bare ? posix_spawnp : posix_spawn)(&pid, self.c_str(), &actions, &attributes, argv.data(), environ) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // The parent's write end is closed by now whatever the outcome. If it stayed open, ReadChild
    // would not see the end of the pipe after the child exits.
    if (!child->started) {
        ::close(pipeFds[0]);
        return false;
    }
    child->id = pid;
    child->output = pipeFds[0];
    return true;
}

long ReadChild(ChildProcess &child, char *buffer, size_t size) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(child.output), buffer, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR && errno != EAGAIN) return -1;
    }
}

void CloseChildOutput(ChildProcess &child) {
    if (child.output < 0) return;
    ::close(static_cast<int>(child.output));
    child.output = -1;
}

// Reaps the child, starting over when a signal interrupts the wait. A child ended by SIGKILL (9)
// gives 128 + 9 = 137.
int WaitChild(ChildProcess &child) {
    if (!child.started) return -1;
    int status = 0;
    while (::waitpid(static_cast<pid_t>(child.id), &status, 0) < 0)
        if (errno != EINTR) return -1;
    child.started = false;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The started check matters because the system may give a reaped pid to another process. The
// killed child still has to be reaped by WaitChild.
void KillChild(ChildProcess &child) {
    if (child.started) ::kill(static_cast<pid_t>(child.id), SIGKILL);
}

void InterruptChild(ChildProcess &child, int level) {
    if (child.started) ::kill(static_cast<pid_t>(child.id), level <= 1 ? SIGINT : SIGTERM);
}

#endif

}  // namespace fprun
