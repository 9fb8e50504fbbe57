// fpconsole: the technician's window over the printer driver.
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "ConsoleApplication.h"
#include "MainForm.h"
#include "console_window.h"

// The reply handlers are exported from this program by name (other programs
// and scripts hand them to the driver); keep them in the link even where
// nothing here calls them.
[[gnu::used]] static const ResultCallback kExportedHandlers[] = {PrinterResults, PrinterResultsx,
                                                                 PrinterResultsy};

namespace {

const char kDescription[] =
    "The KL4470M test console.\n"
    "\n"
    "Automation (for scripts and screenshots):\n"
    "  --connect  after start, press Connect with the selections of the first\n"
    "             activation (COM1, 19200 baud)\n"
    "  --start    as --connect, then press Start when connected\n"
    "\n"
    "On Linux, COMn is the device named by FPDRIVER_COMn, else /dev/ttyS<n-1>.";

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
    if (!form.isActiveWindow()) form.FormActivate();
    form.Button2->click();
    if (!form.IsConnected()) {
        std::fprintf(stderr, "fpconsole: the port did not open\n");
        return;
    }
    if (start) form.Button3->click();
}

}  // namespace

int main(int argc, char **argv) {
    std::unique_ptr<ConsoleApplication> app;
    try {
        app = std::make_unique<ConsoleApplication>(argc, argv);

        QCommandLineParser parser;
        parser.setApplicationDescription(QString::fromUtf8(kDescription));
        const QCommandLineOption help = parser.addHelpOption();
        const QCommandLineOption connectOption(QStringLiteral("connect"),
                                               QStringLiteral("Press Connect after start."));
        const QCommandLineOption startOption(QStringLiteral("start"),
                                             QStringLiteral("Press Connect, then Start."));
        parser.addOption(connectOption);
        parser.addOption(startOption);
        parser.parse(QCoreApplication::arguments());  // unknown arguments are ignored
        if (parser.isSet(help)) parser.showHelp(0);

        TForm1 form;
        form.activateWindow();
        const bool start = parser.isSet(startOption);
        if (start || parser.isSet(connectOption))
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
