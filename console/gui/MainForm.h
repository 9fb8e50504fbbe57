/* SPDX-License-Identifier: MIT */
// The technician's window: port and speed lists, the Connect/Disconnect
// button with its lamp, and two pages - the test page with the log and the
// run settings, and the About page. The controls come from the form file
// (MainForm.ui) under their designer names and stay private to the window;
// the window is also the console core's ConsoleWindow, and converts the
// core's Windows-1251 texts to Unicode at this edge.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "SaveDialog.h"
#include "console_window.h"
#include "exchange_monitor.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace Ui {
class TForm1;
}

class TForm1 : public QWidget, public fpcore::ConsoleWindow {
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
    bool IsConnected() const { return connected_; }

    // What the log holds, one entry per line, and the bytes Save writes.
    QStringList LogLines() const;
    QByteArray LogFileBytes() const;

    // The exchange monitor page: what it keeps, the bytes its Сохранить
    // writes (UTF-8, as the driver's trace file), whether it follows the
    // newest line, and taking the queued lines now instead of on its timer.
    const fpcore::MonitorLog &MonitorLines() const { return monitorLog_; }
    QByteArray MonitorFileBytes() const;
    bool MonitorFollows() const { return monitorFollows_; }
    void DrainMonitor();
    // Where the monitor's Сохранить writes; replaces its dialog (tests).
    std::function<QString()> MonitorSaveHook;

    // Replace the modal message box and the pause (tests): the hook gets the
    // text in Unicode / the pause in milliseconds.
    std::function<void(const QString &)> MessageHook;
    std::function<void(uint32_t)> SleepHook;

    // True once the check asked the application to end.
    bool TerminateRequested() const { return Rules().TerminateRequested(); }
    // True once Закрыть (or the check) asked the application to end; it ends
    // when no run is in progress.
    bool EndRequested() const { return Rules().EndRequested(); }
    bool RunInProgress() const { return Rules().RunInProgress(); }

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

    bool PortNameTyped() const;  // the port field holds a name not picked from the list

public slots:
    void SelectDefaults();    // on every activation: port, speed, test page
    void ToggleConnection();  // Connect / Disconnect
    void StartRun();          // Start: the printer check
    void StopRun();           // Stop
    void ClearLog();          // Clear
    void SaveLog();           // Save, through the save-file dialog
    void EndApplication();    // Закрыть: end the application, after a run in progress
    void ClearMonitor();      // the monitor's Очистить
    void SaveMonitor();       // the monitor's Сохранить

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void ApplyDesignScale();
    void FillAboutPage();
    void BuildMonitorPage();
    void ShowMonitorFollowing();
    void SetKeyboardOrder();
    void SaveLogTo(const QString &fileName) const;
    void ShowConnected();
    void ShowDisconnected();
    void EndApplicationIfIdle();
    std::vector<std::string> LogLinesCp1251() const;

    std::unique_ptr<Ui::TForm1> ui;
    // The monitor: the trace handler fills the queue on the exchanging
    // thread; the timer drains it into the page whenever events run.
    fpcore::MonitorLog monitorLog_{fpcore::kMonitorLines};
    QWidget *monitorPage_ = nullptr;
    QPlainTextEdit *monitorView_ = nullptr;
    QLabel *monitorHold_ = nullptr;
    QPushButton *monitorClear_ = nullptr;
    QPushButton *monitorSave_ = nullptr;
    QTimer *monitorTimer_ = nullptr;
    bool monitorFollows_ = true;
    double scale_ = 1.0;
    bool connected_ = false;    // the port is open; the lamp shows it
    bool logHasLines_ = false;  // an empty document still has one (empty) block
    // This window is the one the application last activated. Switching to
    // another program and back leaves it so; one of the application's own
    // boxes or dialogs takes it over until it closes.
    bool applicationsActiveWindow_ = false;
};
