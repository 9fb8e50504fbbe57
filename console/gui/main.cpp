// fpconsole: the technician's window over the printer driver.
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <string_view>

#include "ConsoleApplication.h"
#include "MainForm.h"
#include "console_window.h"

// The reply handlers are exported from this program by name (other programs
// and scripts hand them to the driver); keep them in the link even where
// nothing here calls them.
[[gnu::used]] static const ResultCallback kExportedHandlers[] = {PrinterResults, PrinterResultsx,
                                                                 PrinterResultsy};

namespace {

const char kUsage[] =
    "Usage: fpconsole [--connect | --start]\n"
    "The KL4470M test console: the technician's window.\n"
    "\n"
    "Automation (scripts, screenshots):\n"
    "  --connect  after start, press Connect with the selections of the first\n"
    "             activation (COM1, 19200 baud)\n"
    "  --start    as --connect, then press Start once connected (the run uses\n"
    "             the window's settings: 1 cycle, pause 1500 ms)\n"
    "  --help     show this text and exit\n"
    "\n"
    "On Linux, COMn is the device named by the environment variable\n"
    "FPDRIVER_COMn, else /dev/ttyS<n-1>.\n";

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

}  // namespace

int main(int argc, char **argv) {
    // Before the application object: the help needs no display.
    bool connect = false, start = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--connect") connect = true;
        if (arg == "--start") start = true;
        // Anything else is the toolkit's (-platform ...) or ignored.
    }

    std::unique_ptr<ConsoleApplication> app;
    try {
        app = std::make_unique<ConsoleApplication>(argc, argv);

        TForm1 form;
        form.activateWindow();
        if (start || connect)
            QTimer::singleShot(0, &form, [&form, start] { Automate(form, start); });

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
