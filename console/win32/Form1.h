/* SPDX-License-Identifier: MIT */
// The technician's window on Windows: the same window as the Qt one, control
// for control, made of a dialog template (fpconsole.rc) whose window class
// is this one's. The window's state lives in a Form1 object that the window
// procedure reaches through GWLP_USERDATA; the object is also the console
// core's ConsoleWindow and converts the core's Windows-1251 texts to UTF-16
// at this edge.
#pragma once

#ifndef NOMINMAX
#  define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "console_window.h"
#include "exchange_monitor.h"

namespace fpwin {

// Windows-1251 bytes to UTF-16 and back, through the shared code-page
// table. Characters without a Windows-1251 form become '?'.
std::wstring FromCp1251(std::string_view text);
std::string ToCp1251(std::wstring_view text);
std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);

class Form1 final : public fpcore::ConsoleWindow {
public:
    // Positions, sizes and fonts are designed at 120 pixels per inch and
    // scaled by the monitor's DPI / 120.
    static constexpr int kDesignDpi = 120;
    static constexpr const wchar_t *kClassName = L"FpConsoleForm1";
    static constexpr const wchar_t *kCaption = L"fpconsole";  // the message boxes' title

    // Registers the window class of the dialog template.
    static bool RegisterClass(HINSTANCE instance);

    // Creates the window, centred on its monitor and shown.
    explicit Form1(HINSTANCE instance);
    ~Form1() override;
    Form1(const Form1 &) = delete;
    Form1 &operator=(const Form1 &) = delete;

    HWND Handle() const { return hwnd_; }
    bool IsConnected() const { return connected_; }
    bool EndRequested() const { return Rules().EndRequested(); }
    bool RunInProgress() const { return Rules().RunInProgress(); }

    // The main loop: returns when the window has gone (Закрыть, or the check
    // ended the application), with the exit code.
    int MessageLoop();

    // Test-only: a trace of what the window did, one line per event in
    // UTF-8 (see main.cpp's --test-trace).
    void SetTrace(std::FILE *trace) { trace_ = trace; }
    void TraceLayout();  // the controls' places on the screen

    // The handlers of the controls, as the Qt window has them.
    void SelectDefaults();    // on every activation: port, speed, test page
    bool PortNameTyped();     // the port field holds a name not picked from the list
    void ToggleConnection();  // Connect / Disconnect
    void StartRun();          // Start: the printer check
    void StopRun();           // Stop
    void ClearLog();          // Clear
    void SaveLog();           // Save, through the system's save dialog
    bool AskSaveName(std::wstring *chosen);
    void EndApplication();    // Закрыть: end the application, after a run in progress
    void ClearMonitor();      // the monitor's Очистить
    void SaveMonitor();       // the monitor's Сохранить, through the system's save dialog
    void DrainMonitor();      // the queued trace lines onto the monitor page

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

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    // Message handlers (windowsx.h crackers).
    BOOL OnInitDialog(HWND hwnd, HWND focus, LPARAM param);
    void OnCommand(HWND hwnd, int id, HWND control, UINT code);
    LRESULT OnNotify(HWND hwnd, int id, NMHDR *header);
    void OnActivate(HWND hwnd, UINT state, HWND other, BOOL minimized);
    HBRUSH OnCtlColor(HWND hwnd, HDC dc, HWND control, int type);
    void OnDrawItem(HWND hwnd, const DRAWITEMSTRUCT *item);
    void DrawMonitorLine(const DRAWITEMSTRUCT *item);
    void OnTimer(HWND hwnd, UINT id);
    void OnClose(HWND hwnd);
    void OnDestroy(HWND hwnd);
    void OnDpiChanged(UINT dpi, const RECT *suggested);

    static constexpr UINT kClearSelections = WM_APP + 1;
    void ClearStraySelections();
    bool TakeKey(const MSG &msg);
    void DispatchOne(MSG &msg);
    // Every waiting message dispatched; false at WM_QUIT, which is posted
    // again for the main loop.
    bool DrainMessages();
    HWND Control(int id) const { return GetDlgItem(hwnd_, id); }
    int Scaled(int designPixels) const;
    void FillControls();
    void CreateMonitorPage();
    void ShowMonitorFollowing(bool follows);
    void CentreOnMonitor();
    void LayOut();
    POINT PlacePageControl(const RECT &design);
    void PlaceControl(int id, const RECT &design, POINT page);
    void SizeLabelsToText();
    void MakeFonts();
    void ShowPage(int index);
    void SetPageEnabled(bool enabled);
    void ApplyEnabled(int id);
    void ShowConnected();
    void ShowDisconnected();
    void EndApplicationIfIdle();
    void ShowError(const std::wstring &text);
    void TraceLine(const std::string &line);

    HINSTANCE instance_;
    HWND hwnd_ = nullptr;
    UINT dpi_ = kDesignDpi;
    HFONT font_ = nullptr;      // the window's font
    HFONT pageFont_ = nullptr;  // the test page's
    HFONT monitorFont_ = nullptr;  // the monitor's lines: fixed pitch
    // The monitor: the trace handler fills the queue on the exchanging
    // thread; the timer drains it into the page whenever messages run.
    fpcore::MonitorLog monitorLog_{fpcore::kMonitorLines};
    bool monitorFollows_ = true;
    std::vector<std::string> lines_;  // the log, Windows-1251
    bool connected_ = false;          // the port is open; the lamp shows it
    bool pageEnabled_ = false;        // the page control (and its pages' controls)
    bool startEnabled_ = true;        // Start's and Stop's own states
    bool stopEnabled_ = false;
    // This window is the one the application last activated; one of the
    // application's own boxes or dialogs takes it over until it closes.
    bool applicationsActiveWindow_ = false;
    int exitCode_ = 0;
    std::FILE *trace_ = nullptr;
};

}  // namespace fpwin
