// The technician's window: port and speed lists, the Connect/Disconnect
// button with its lamp, and two pages - the test page with the log and the
// run settings, and the About page. The controls keep their designer names
// (MainForm.ui); the window is also the console core's ConsoleWindow, and
// converts the core's Windows-1251 texts to Unicode at this edge.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "SaveDialog.h"
#include "console_window.h"
#include "ui_MainForm.h"

class TForm1 : public QWidget, public fpcore::ConsoleWindow, public Ui::TForm1 {
    Q_OBJECT

public:
    // Positions, sizes and fonts are designed at 120 pixels per inch and
    // scaled by the screen's logical DPI / 120 when the window is created.
    static constexpr double kDesignDpi = 120.0;

    // Creates the window, centred on the desktop and shown: it is visible
    // from its creation.
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    TSaveDialog SaveDialog1;

    double DesignScale() const { return scale_; }
    bool IsConnected() const;  // the lamp is not red

    // What the log holds, one entry per line, and the bytes Save writes.
    QStringList LogLines() const;
    QByteArray LogFileBytes() const;

    // The clock texts for a given moment and locale (the ConsoleWindow
    // functions below use now and the system locale).
    static QString DateTimeLineFor(const QDateTime &moment, const QLocale &locale);
    static QString ClockDateTextFor(const QDate &date);
    static QString ClockTimeTextFor(const QTime &time, const QLocale &locale);
    static QString TimeSeparator(const QLocale &locale);

    // Replace the modal message box and the pause (tests): the hook gets the
    // text in Unicode / the pause in milliseconds.
    std::function<void(const QString &)> MessageHook;
    std::function<void(uint32_t)> SleepHook;

    // True once the run asked the application to end.
    bool TerminateRequested() const { return terminateRequested_; }

    // fpcore::ConsoleWindow
    void AppendLog(std::string_view line) override;
    void ScrollLogToEnd() override;
    void RepaintLog() override;
    void ProcessMessages() override;
    void ShowMessage(std::string_view text) override;
    void Terminate() override;
    std::string CycleText() override;
    std::string PauseText() override;
    bool NoFiscalChecked() override;
    void SetStartEnabled(bool enabled) override;
    void SetStopEnabled(bool enabled) override;
    void Sleep(uint32_t ms) override;
    std::string DateTimeLine() override;
    std::string ClockDateText() override;
    std::string ClockTimeText() override;

public slots:
    void FormActivate();
    void Button2Click();  // Connect / Disconnect
    void Button3Click();  // Start
    void Button4Click();  // Stop
    void Button6Click();  // Clear
    void Button5Click();  // Save
    void Button1Click();  // Close

protected:
    bool event(QEvent *event) override;

private:
    void ApplyDesignScale();
    void FillAboutPage();
    void SetKeyboardOrder();
    void SaveLogTo(const QString &fileName) const;

    double scale_ = 1.0;
    bool logHasLines_ = false;  // an empty document still has one (empty) block
    bool terminateRequested_ = false;
};

// The one main window.
extern TForm1 *Form1;
