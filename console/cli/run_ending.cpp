#include "run_ending.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "cli_window.h"
#include "text/cp1251.h"
#include "win_console.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <cerrno>
#  include <fcntl.h>
#  include <poll.h>
#  include <unistd.h>
#endif

namespace fprun {

namespace {

using fp::operator""_cp1251;

volatile std::sig_atomic_t gLevel = 0;

void RaiseLevel(bool interrupt) {
    const int level = gLevel;
    gLevel = interrupt || level >= 2 ? level + 1 : 2;
}

extern "C" void OnStopSignal(int signal) {
    RaiseLevel(signal == SIGINT);
    std::signal(signal, OnStopSignal);  // handlers may be reset on delivery
}

std::atomic<bool> gEnding{false};

}  // namespace

void InstallInterruptHandlers() {
#if defined(_WIN32)
    std::signal(SIGTERM, OnStopSignal);
    // The console's events: Ctrl-C as SIGINT, Ctrl-Break as SIGTERM, its
    // closing as SIGHUP.
    InstallConsoleStopHandler([](ConsoleStop kind) { RaiseLevel(kind == ConsoleStop::Interrupt); },
                              [] { return static_cast<int>(gLevel); });
#else
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    // A reader of standard output that goes away (fprun | head) must not end
    // the run before the log file is written; a file-size limit must fail the
    // write, not kill the process halfway through it.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

int InterruptCount() { return gLevel; }

std::optional<std::string> PortLossReason(intptr_t handle) {
    if (handle == 0 || handle == -1) return std::nullopt;
#if defined(_WIN32)
    // A handle that is no system object is a network port: nothing to ask.
    if (GetFileType(reinterpret_cast<HANDLE>(handle)) == FILE_TYPE_UNKNOWN && GetLastError() == ERROR_INVALID_HANDLE)
        return std::nullopt;
    DWORD errors = 0;
    COMSTAT stat{};
    if (ClearCommError(reinterpret_cast<HANDLE>(handle), &errors, &stat)) return std::nullopt;
    const DWORD code = GetLastError();
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                   sizeof text, nullptr);
    std::string reason(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
        reason.pop_back();
    return reason.empty() ? "error " + std::to_string(code) : reason;
#else
    // Only a port that is a descriptor of this process is asked about: the
    // driver's in-memory and network ports have handles of their own.
    if (handle < 0 || handle > 0x7fffffff || fcntl(static_cast<int>(handle), F_GETFD) < 0) return std::nullopt;
    pollfd p{static_cast<int>(handle), 0, 0};
    if (::poll(&p, 1, 0) <= 0) return std::nullopt;
    if (p.revents & POLLNVAL) return std::string(std::strerror(EBADF));
    if (!(p.revents & (POLLHUP | POLLERR))) return std::nullopt;
    // The line is gone; whatever it still held is of no use. A read names
    // the system's error (EIO for a hung-up terminal).
    char byte;
    errno = 0;
    const ssize_t n = ::read(static_cast<int>(handle), &byte, 1);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return std::string(std::strerror(errno));
    return std::string(p.revents & POLLHUP ? "the line hung up" : "line error") +
           (n == 0 ? " (end of file on read)" : "");
#endif
}

RunEnding::RunEnding(CliWindow &window, SaveLog save, std::function<void()> prepare)
    : window_(window), save_(std::move(save)), prepare_(std::move(prepare)) {}

void RunEnding::End(int code, std::string_view lastLine, const std::string &message) {
    if (gEnding.exchange(true)) {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // the other caller exits
    }
    if (prepare_) prepare_();
    const std::vector<std::string> &lines = window_.Freeze(lastLine);
    if (!message.empty()) std::cerr << message << std::flush;
    const bool saved = save_(lines);
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(saved ? code : kExitLogFile);
}

void RunEnding::WatchSignals(std::chrono::milliseconds grace) {
    std::thread([this, grace] {
        using Clock = std::chrono::steady_clock;
        static const char kFirst[] =
            "fprun: stopping at the next stop check (Ctrl-C again to cut a wait short)\n";
        static const char kSecond[] = "fprun: cutting the wait short (Ctrl-C again to quit at once)\n";
        int seen = 0;
        std::optional<Clock::time_point> deadline;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const int level = InterruptCount();
            if (level != seen) {
                if (seen < 1 && level == 1) std::cerr << '\n' << kFirst << std::flush;
                if (seen < 2 && level == 2) std::cerr << '\n' << kSecond << std::flush;
                seen = level;
            }
            if (level >= 2 && !deadline) deadline = Clock::now() + grace;
            if (level >= 3) End(kExitStopped, "Тест остановлен"_cp1251, "fprun: quitting at once\n");
            if (deadline && Clock::now() >= *deadline)
                End(kExitStopped, "Тест остановлен"_cp1251,
                    "fprun: the current exchange does not end (the line keeps sending); stopped without it\n");
        }
    }).detach();
}

}  // namespace fprun
