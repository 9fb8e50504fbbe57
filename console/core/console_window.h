// What the console's logic needs from its window. The Qt window (TForm1),
// the headless runner (fprun) and the tests each implement it; the reply
// handlers and the test run reach the one window through the global Form1.
// All texts crossing this interface are Windows-1251 bytes, as the driver
// takes them; a Qt window converts at its edge.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fpdriver.h"

namespace fpcore {

class ConsoleWindow {
public:
    virtual ~ConsoleWindow() = default;

    // State shared by the reply handlers and the test run, in this order;
    // all zero or false when the window is created.
    RetData LastResult{};
    int32_t ErrorCount = 0;
    bool StopRequested = false;
    int32_t RunErrorCount = 0;

    // The log.
    virtual void AppendLog(std::string_view line) = 0;
    virtual void ScrollLogToEnd() = 0;  // the WM_VSCROLL/SB_BOTTOM of the log control
    virtual void RepaintLog() = 0;

    // The application.
    virtual void ProcessMessages() = 0;                    // run what is waiting, then return
    virtual void ShowMessage(std::string_view text) = 0;   // modal box, OK button
    virtual void Terminate() = 0;                          // end when back in the main loop

    // The run settings, read as text when a run starts, and the buttons.
    virtual std::string CycleText() = 0;   // ComboBox2
    virtual std::string PauseText() = 0;   // Edit1
    virtual bool NoFiscalChecked() = 0;    // CheckBox1
    virtual void SetStartEnabled(bool enabled) = 0;  // Button3
    virtual void SetStopEnabled(bool enabled) = 0;   // Button4

    // Suspend for a pause: no user input is taken (a window stays painted).
    virtual void Sleep(uint32_t ms) = 0;

    // The local clock in the host's conventions.
    virtual std::string DateTimeLine() = 0;   // short date, blank, long time; date alone at midnight
    virtual std::string ClockDateText() = 0;  // "dd-mm-yy"
    virtual std::string ClockTimeText() = 0;  // "hh:mm" with the system's time separator
};

// The one main window.
extern ConsoleWindow *Form1;

// Line speed for the baud list's index 0..3, 0 for anything else.
int BaudForIndex(int index);

}  // namespace fpcore

// The reply handlers, exported by name from the console programs.
extern "C" {
void PrinterResults(RetData *result);
void PrinterResultsx(RetData *result);
void PrinterResultsy(RetData *result);
}
