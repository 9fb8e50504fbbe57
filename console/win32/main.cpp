// SPDX-License-Identifier: MIT
// fpconsole.exe: the technician's window on Windows.
#ifndef NOMINMAX
#  define NOMINMAX
#endif
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <string>

#include "Form1.h"
#include "clock/monotonic.h"
#include "console_window.h"
#include "fp_version.h"

// The reply handlers are exported from this program by name (other programs
// and scripts hand them to the driver); keep them in the link even where
// nothing here calls them.
[[gnu::used]] static const ResultCallback kExportedHandlers[] = {PrinterResults, PrinterResultsx,
                                                                 PrinterResultsy};

namespace {

const wchar_t kUsage[] =
    L"Usage: fpconsole [--connect | --start]\n"
    L"The KL4470M test console: the technician's window.\n"
    L"\n"
    L"Automation (scripts, screenshots):\n"
    L"  --connect  after start, press Connect with the selections of the first\n"
    L"             activation (COM1, 19200 baud)\n"
    L"  --start    as --connect, then press Start once connected (the run uses\n"
    L"             the window's settings: 1 cycle, pause 1500 ms)\n"
    L"  --help     show this text and exit\n"
    L"  --version  show the version and licence and exit\n"
    L"\n"
    L"The port list offers COM1 to COM20; socket://host:port or\n"
    L"rfc2217://host:port (a network serial server, fpemu.exe --tcp among them)\n"
    L"can be typed into it.\n"
    L"\n"
    L"Testing:\n"
    L"  --test-trace FILE  write what the window does to FILE, a line per event\n"
    L"\n"
    L"Exit status: 0 when the window was closed, 2 on a wrong argument.\n";

constexpr int kExitUsage = 2;

// On the standard output when there is one (a pipe or a file), else on the
// console of the program that started this one, else in a message box.
void ShowText(const std::wstring &text, bool error) {
    HANDLE out = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD type = out && out != INVALID_HANDLE_VALUE ? GetFileType(out) : FILE_TYPE_UNKNOWN;
    if (type == FILE_TYPE_UNKNOWN && AttachConsole(ATTACH_PARENT_PROCESS)) {
        out = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        type = out != INVALID_HANDLE_VALUE ? GetFileType(out) : FILE_TYPE_UNKNOWN;
    }
    DWORD written = 0;
    if (type == FILE_TYPE_CHAR && WriteConsoleW(out, text.c_str(), static_cast<DWORD>(text.size()), &written, nullptr))
        return;
    if (type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE) {
        const std::string utf8 = fpwin::ToUtf8(text);
        WriteFile(out, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
        return;
    }
    MessageBoxW(nullptr, text.c_str(), fpwin::Form1::kCaption, MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}

// Presses Connect (and Start) as a technician would, with the selections of
// the window's activation: given a moment to come, else made here.
void Automate(fpwin::Form1 &form, bool start) {
    const uint64_t limit = fp::monotonicMs() + 2000;
    while (GetActiveWindow() != form.Handle() && fp::monotonicMs() < limit) {
        SetForegroundWindow(form.Handle());
        form.ProcessMessages();
        ::Sleep(20);
    }
    if (GetActiveWindow() != form.Handle()) form.SelectDefaults();
    form.ToggleConnection();
    if (!form.IsConnected()) {
        ShowText(L"fpconsole: the port did not open\n", true);
        return;
    }
    if (start) form.StartRun();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    bool connect = false, start = false;
    std::wstring tracePath;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
            ShowText(kUsage, false);
            return 0;
        }
        if (arg == L"--version") {
            const char *text = FP_VERSION_TEXT("fpconsole");
            ShowText(std::wstring(text, text + std::char_traits<char>::length(text)), false);
            return 0;
        }
        if (arg == L"--connect") {
            connect = true;
        } else if (arg == L"--start") {
            start = true;
        } else if (arg == L"--test-trace" && i + 1 < argc) {
            tracePath = argv[++i];
        } else {
            ShowText(L"fpconsole: unknown argument '" + arg + L"'\n\n" + kUsage, true);
            return kExitUsage;
        }
    }
    LocalFree(argv);

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_TAB_CLASSES};
    InitCommonControlsEx(&controls);
    fpwin::Form1::RegisterClass(instance);

    std::FILE *trace = nullptr;
    if (!tracePath.empty()) trace = _wfopen(tracePath.c_str(), L"w");
    int code = 0;
    try {
        fpwin::Form1 form(instance);
        if (trace) {
            form.SetTrace(trace);
            form.TraceLayout();
        }
        SetForegroundWindow(form.Handle());
        if (start || connect) Automate(form, start);
        code = form.MessageLoop();
    } catch (const std::exception &e) {
        MessageBoxW(nullptr, fpwin::FromCp1251(e.what()).c_str(), fpwin::Form1::kCaption, MB_OK | MB_ICONERROR);
    }
    if (trace) std::fclose(trace);
    return code;
}
