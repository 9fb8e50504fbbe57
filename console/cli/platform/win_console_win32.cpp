// SPDX-License-Identifier: MIT
#include "win_console.h"

#include <windows.h>

#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

namespace fprun {

namespace {

// A stream buffer over a console handle: UTF-8 in, UTF-16 to the console.
// A character split between two writes waits for its last bytes.
class ConsoleBuf : public std::streambuf {
public:
    explicit ConsoleBuf(HANDLE console) : console_(console) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        std::lock_guard<std::mutex> hold(mutex_);
        pending_ += ch;
        if (ch == '\n' || pending_.size() >= 4096) flushComplete();
        return c;
    }
    std::streamsize xsputn(const char *s, std::streamsize n) override {
        std::lock_guard<std::mutex> hold(mutex_);
        pending_.append(s, static_cast<size_t>(n));
        flushComplete();
        return n;
    }
    int sync() override {
        std::lock_guard<std::mutex> hold(mutex_);
        flushComplete();
        return 0;
    }

private:
    // Writes what is whole of pending_, keeping an unfinished UTF-8 sequence.
    void flushComplete() {
        size_t end = pending_.size();
        size_t i = end;  // after the last byte that is no continuation byte
        while (i > 0 && end - i < 3 && (static_cast<unsigned char>(pending_[i - 1]) & 0xC0) == 0x80) --i;
        if (i > 0) {
            const unsigned char first = static_cast<unsigned char>(pending_[i - 1]);
            const size_t need = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
            if (end - (i - 1) < need) end = i - 1;
        }
        if (end == 0) return;
        const int size = static_cast<int>(end);
        std::wstring wide(static_cast<size_t>(size), L'\0');
        const int n = MultiByteToWideChar(CP_UTF8, 0, pending_.data(), size, wide.data(), size);
        DWORD written = 0;
        if (n > 0) WriteConsoleW(console_, wide.data(), static_cast<DWORD>(n), &written, nullptr);
        pending_.erase(0, end);
    }

    HANDLE console_;
    std::mutex mutex_;
    std::string pending_;
};

bool IsConsole(HANDLE h) {
    DWORD mode = 0;
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

void (*gStop)(ConsoleStop) = nullptr;
int (*gStopLevel)() = nullptr;

}  // namespace

int HandleConsoleEvent(unsigned long event) {
    if (!gStop) return FALSE;
    switch (event) {
    case CTRL_C_EVENT:
        gStop(ConsoleStop::Interrupt);
        return TRUE;
    case CTRL_BREAK_EVENT:
        gStop(ConsoleStop::Terminate);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        gStop(ConsoleStop::Hangup);
        // Returning lets the system end the process: wait for fprun to end
        // itself with the log saved, quitting at once if the run is slow.
        for (int waited = 0;; waited += 20) {
            if (waited == 3000 && gStopLevel && gStopLevel() < 3) gStop(ConsoleStop::Interrupt);
            Sleep(20);
        }
    default:
        return FALSE;
    }
}

namespace {
BOOL WINAPI OnConsoleEvent(DWORD event) { return HandleConsoleEvent(event); }
}  // namespace

void UseConsoleText() {
    // Kept for the life of the process: the streams write through them to the end.
    static ConsoleBuf *out = nullptr, *err = nullptr;
    if (!out && IsConsole(GetStdHandle(STD_OUTPUT_HANDLE))) {
        std::cout.flush();
        out = new ConsoleBuf(GetStdHandle(STD_OUTPUT_HANDLE));
        std::cout.rdbuf(out);
    }
    if (!err && IsConsole(GetStdHandle(STD_ERROR_HANDLE))) {
        std::cerr.flush();
        err = new ConsoleBuf(GetStdHandle(STD_ERROR_HANDLE));
        std::cerr.rdbuf(err);
    }
}

int ConsoleColumns(int fd) {
    const HANDLE h = GetStdHandle(fd == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!IsConsole(h) || !GetConsoleScreenBufferInfo(h, &info)) return 0;
    return info.dwSize.X > 0 ? info.dwSize.X : 0;
}

void InstallConsoleStopHandler(void (*stop)(ConsoleStop), int (*stopLevel)()) {
    gStop = stop;
    gStopLevel = stopLevel;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace fprun
