/* SPDX-License-Identifier: MIT */
// What the console's logic needs from the program around it. The windows
// (Qt's TForm1, Win32's fpwin::Form1), the headless runner (fprun) and the
// tests each implement it: the log, the message box, the run settings, the
// start and stop controls, the pause and the local clock. The core takes
// nothing else from its host or the platform.
// All texts crossing this interface are Windows-1251 bytes, as the driver
// takes them; a window converts at its edge.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console_state.h"
#include "fpdriver.h"
#include "run_rules.h"
#include "run_session.h"

namespace fpcore {

struct RunEvent;

class ConsoleWindow {
public:
    virtual ~ConsoleWindow() = default;

    ConsoleWindow() : session_(*this) {}
    // A moved window takes the state along into a session of its own; the
    // session is its host's and never shared.
    ConsoleWindow(ConsoleWindow &&other) noexcept : session_(*this) { session_.State() = other.State(); }
    ConsoleWindow(const ConsoleWindow &) = delete;
    ConsoleWindow &operator=(ConsoleWindow &&other) noexcept {
        State() = other.State();
        return *this;
    }
    ConsoleWindow &operator=(const ConsoleWindow &) = delete;

    // The session its checks run in; the window is its host.
    RunSession &Session() { return session_; }
    // When a check may start and the application may end (run_rules.h).
    RunRules &Rules() { return rules_; }
    const RunRules &Rules() const { return rules_; }
    // The state the check shares with the handlers, all zero or false when
    // the window is created.
    ConsoleState &State() { return session_.State(); }
    const ConsoleState &State() const { return session_.State(); }

    // The Connect/Disconnect button, the same in every window: opens the
    // port at the listed places (port 0 = COM1, speed 0..3) or closes it,
    // and says what the window is to show.
    enum class ConnectionChange {
        None,          // no speed selected, or a close the driver refused (pressing again retries)
        Refused,       // the port did not open: the window says so
        Connected,
        Disconnected,
    };
    ConnectionChange ChangeConnection(bool connected, int portIndex, int speedIndex);
    // The same with the port as the technician named it in the list's
    // field: "COMn" (any case, n from 1) opens port n as the list's places
    // do; any other name (a device path, socket://host:port,
    // rfc2217://host:port) is opened by that name. An empty name opens
    // nothing (Refused).
    ConnectionChange ChangeConnection(bool connected, std::string_view portName, int speedIndex);

    // The log.
    virtual void AppendLog(std::string_view line) = 0;
    virtual void ScrollLogToEnd() = 0;  // bring the last line into view
    virtual void RepaintLog() = 0;

    // What the run does, as typed events next to its log lines
    // (run_events.h); a host that builds nothing from them ignores them.
    virtual void OnRunEvent(const RunEvent &event) { (void)event; }

    // The application.
    virtual void ProcessMessages() = 0;                    // run what is waiting, then return
    virtual void ShowMessage(std::string_view text) = 0;   // modal box, OK button
    virtual void Terminate() = 0;                          // end when back in the main loop

    // The run settings, read as typed text when a check starts, and the
    // controls that start and stop it.
    virtual std::string CycleText() = 0;   // number of cycles
    virtual std::string PauseText() = 0;   // pause between steps, in ms
    virtual bool NoFiscalChecked() = 0;    // leave out receipts, cash movements and Z reports
    virtual void SetStartEnabled(bool enabled) = 0;
    virtual void SetStopEnabled(bool enabled) = 0;

    // A pause. A window keeps answering meanwhile (its events run) and may
    // end the pause early once StopRequested is set; the run's next stop
    // check then ends it.
    virtual void Sleep(uint32_t ms) = 0;

    // The local clock in the host's conventions.
    virtual std::string DateTimeLine() = 0;   // short date, blank, long time; date alone at midnight
    virtual std::string ClockDateText() = 0;  // "dd-mm-yy"
    virtual std::string ClockTimeText() = 0;  // "hh:mm" with the system's time separator

private:
    RunSession session_;
    RunRules rules_;
};

// The line speeds the console offers, by their place in its list (0..3);
// 0 for any other place.
int BaudForIndex(int index);

}  // namespace fpcore

// The reply handlers, exported by name from the console programs. They
// report to the calling thread's current session (run_session.h).
extern "C" {
void PrinterResults(RetData *result);
void PrinterResultsx(RetData *result);
void PrinterResultsy(RetData *result);
}
