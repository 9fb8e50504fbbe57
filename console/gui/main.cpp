// SPDX-License-Identifier: MIT
// fpconsole: the technician's window over the printer driver.
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#if defined(FP_HAVE_XCB)
#  include <xcb/xcb.h>
#endif

#include "ConsoleApplication.h"
#include "MainForm.h"
#include "console_window.h"
#include "fp_version.h"

// The reply handlers are exported from this program by name (other programs
// and scripts hand them to the driver); keep them in the link even where
// nothing here calls them.
[[gnu::used]] static const ResultCallback kExportedHandlers[] = {PrinterResults, PrinterResultsx,
                                                                 PrinterResultsy};

namespace {

const char kUsage[] =
    "Usage: fpconsole [--connect | --start] [-platform NAME] [QT OPTION]...\n"
    "The KL4470M test console: the technician's window.\n"
    "\n"
    "Automation (scripts, screenshots):\n"
    "  --connect  after start, press Connect with the selections of the first\n"
    "             activation (COM1, 19200 baud)\n"
    "  --start    as --connect, then press Start once connected (the run uses\n"
    "             the window's settings: 1 cycle, pause 1500 ms)\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and licence and exit\n"
    "\n"
    "The toolkit's own options are taken as well: -platform, -display,\n"
    "-style, -stylesheet, -geometry, -qwindowgeometry, -qwindowtitle,\n"
    "-platformtheme, -plugin, -reverse, -session, -widgetcount, -nograb,\n"
    "-dograb, -sync.\n"
    "\n"
    "The port list offers COM1 to COM20; a device path, socket://host:port or\n"
    "rfc2217://host:port (a network serial server) can be typed into it.\n"
    "On Linux, COMn is the device named by the environment variable\n"
    "FPDRIVER_COMn, else /dev/ttyS<n-1>.\n"
    "\n"
    "Exit status: 0 when the window was closed, 2 on a wrong argument, 3 when\n"
    "there is no display to show the window on (use fprun, or choose a\n"
    "platform with QT_QPA_PLATFORM, for example offscreen).\n";

constexpr int kExitUsage = 2;
constexpr int kExitNoDisplay = 3;

// The toolkit's options: those that take a value, and flags.
bool IsToolkitOptionWithValue(std::string_view arg) {
    for (std::string_view o : {"-platform", "-display", "-style", "-stylesheet", "-geometry",
                               "-qwindowgeometry", "-qwindowtitle", "-qwindowicon", "-platformtheme",
                               "-platformpluginpath", "-plugin", "-session", "-title", "-qmljsdebugger"})
        if (arg == o || (arg.size() > 1 && arg.substr(1) == o)) return true;  // -x or --x
    return false;
}

bool IsToolkitFlag(std::string_view arg) {
    for (std::string_view o : {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"})
        if (arg == o || (arg.size() > 1 && arg.substr(1) == o)) return true;
    return false;
}

std::string EnvText(const char *name) {
    const char *v = std::getenv(name);
    return v ? v : "";
}

// Why the window cannot be shown, or empty. The toolkit ends the process
// (abort) when its platform finds no display; this looks first. <platform>
// is -platform's value, else QT_QPA_PLATFORM's; <display> -display's.
std::string NoDisplayReason(std::string platform, const std::string &display) {
#if defined(_WIN32) || defined(__APPLE__)
    (void)platform;
    (void)display;
    return {};
#else
    if (platform.empty()) platform = EnvText("QT_QPA_PLATFORM");
    platform = platform.substr(0, platform.find(':'));  // "xcb:option" and the like
    // A list ("wayland;xcb") is tried in order: one that can work is enough.
    bool anyNeedsDisplay = false;
    std::string remaining = platform.empty() ? std::string("default") : platform;
    while (!remaining.empty()) {
        const size_t semi = remaining.find(';');
        const std::string name = remaining.substr(0, semi);
        remaining = semi == std::string::npos ? std::string() : remaining.substr(semi + 1);
        const bool x = name == "xcb" || name == "default";
        const bool wayland = name.rfind("wayland", 0) == 0 || name == "default";
        if (!x && !wayland) return {};  // offscreen, minimal, vnc, eglfs, linuxfb...
        anyNeedsDisplay = true;
        if (wayland && !EnvText("WAYLAND_DISPLAY").empty()) return {};
        if (x) {
            const std::string xDisplay = display.empty() ? EnvText("DISPLAY") : display;
            if (xDisplay.empty()) continue;
#  if defined(FP_HAVE_XCB)
            // A display named but not there is as fatal to the toolkit.
            xcb_connection_t *c = xcb_connect(xDisplay.c_str(), nullptr);
            const bool reached = xcb_connection_has_error(c) == 0;
            xcb_disconnect(c);
            if (!reached) return "cannot reach the display " + xDisplay;
#  endif
            return {};
        }
    }
    return anyNeedsDisplay ? "no display (DISPLAY is not set)" : std::string();
#endif
}

// Presses Connect (and Start) as a technician would. The selections come
// from the window's activation; a bare X server without a window manager may
// be slow to activate the window, so give it a moment, then make them.
void Automate(TForm1 &form, bool start) {
    const QDeadlineTimer limit(2000);
    while (!form.isActiveWindow() && !limit.hasExpired()) {
        form.activateWindow();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    if (!form.isActiveWindow()) form.SelectDefaults();
    form.ToggleConnection();
    if (!form.IsConnected()) {
        std::fprintf(stderr, "fpconsole: the port did not open\n");
        return;
    }
    if (start) form.StartRun();
}

struct Arguments {
    bool connect = false;
    bool start = false;
    std::string platform;  // -platform's value
    std::string display;   // -display's
};

// Reads the command line before the application object: the help and the
// refusals need no display. Returns an exit code to end with, or nullopt.
std::optional<int> ParseArguments(int argc, char **argv, Arguments *args) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::fputs(FP_VERSION_TEXT("fpconsole"), stdout);
            return 0;
        }
        if (arg == "--connect") {
            args->connect = true;
        } else if (arg == "--start") {
            args->start = true;
        } else if (IsToolkitOptionWithValue(arg)) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "fpconsole: %s needs a value\n\n%s", argv[i], kUsage);
                return kExitUsage;
            }
            const std::string_view name = arg.substr(arg.find_first_not_of('-'));
            if (name == "platform") args->platform = argv[i + 1];
            if (name == "display") args->display = argv[i + 1];
            ++i;
        } else if (!IsToolkitFlag(arg)) {
            std::fprintf(stderr, "fpconsole: unknown argument '%s'\n\n%s", argv[i], kUsage);
            return kExitUsage;
        }
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char **argv) {
    Arguments args;
    if (const std::optional<int> code = ParseArguments(argc, argv, &args)) return *code;
    if (const std::string why = NoDisplayReason(args.platform, args.display); !why.empty()) {
        std::fprintf(stderr,
                     "fpconsole: %s; use fprun for a run without a window, or set QT_QPA_PLATFORM "
                     "(for example QT_QPA_PLATFORM=offscreen)\n",
                     why.c_str());
        return kExitNoDisplay;
    }

    std::unique_ptr<ConsoleApplication> app;
    try {
        app = std::make_unique<ConsoleApplication>(argc, argv);

        TForm1 form;
        form.activateWindow();
        if (args.start || args.connect)
            QTimer::singleShot(0, &form, [&form, start = args.start] { Automate(form, start); });

        app->exec();
    } catch (...) {
        const QString text = ConsoleApplication::CurrentExceptionText();
        if (app)
            ConsoleApplication::ShowException(text);
        else
            std::fprintf(stderr, "fpconsole: %s\n", text.toLocal8Bit().constData());
    }
    return 0;
}
