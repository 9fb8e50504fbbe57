/* SPDX-License-Identifier: MIT */
// The rules of a run in a window, the same in every window: when a check
// may start, what Стоп and Закрыть do while one is going, and when the
// application may end. A window asks these and draws the answer; it keeps
// no rule of its own.
#pragma once

namespace fpcore {

class ConsoleWindow;

class RunRules {
public:
    // Start's handler is on the stack (a message box or a stop check inside
    // it may run another handler).
    bool RunInProgress() const { return depth_ > 0; }
    bool EndRequested() const { return endRequested_; }
    // The check itself asked to end the application (a failed pre-check).
    bool TerminateRequested() const { return terminateRequested_; }

    // Start: <check> runs the printer check. A request to end made during it
    // is carried out once it has returned: true when the application is to
    // end now. An exception from <check> passes through.
    template <class Check>
    bool Start(Check &&check) {
        {
            const InRun in(depth_);
            check();
        }
        return EndNow();
    }
    // Закрыть, the window's close button: true when the application ends
    // now, false while a run is going (the window stays up, painted and
    // stoppable, and ends when the run has returned).
    bool End() {
        endRequested_ = true;
        return EndNow();
    }
    // The check's own end of the application: as End.
    bool Terminate() {
        terminateRequested_ = true;
        return End();
    }
    // Whether the application ends now.
    bool EndNow() const { return endRequested_ && depth_ == 0; }

    // Стоп: the run stops at its next stop check; Start is offered again.
    static void Stop(ConsoleWindow &w);

private:
    struct InRun {
        explicit InRun(int &d) : depth(d) { ++depth; }
        ~InRun() { --depth; }
        InRun(const InRun &) = delete;
        InRun &operator=(const InRun &) = delete;
        int &depth;
    };
    int depth_ = 0;
    bool endRequested_ = false;
    bool terminateRequested_ = false;
};

// The About page's lines (UTF-8), in order.
inline constexpr int kAboutLineCount = 10;
extern const char *const kAboutLines[kAboutLineCount];

}  // namespace fpcore
