/* SPDX-License-Identifier: MIT */
// The frame shared by the printer check and its steps: log lines, the ways
// a step ends, the stop check and the abort.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "console_state.h"
#include "console_window.h"
#include "printer_check.h"
#include "run_events.h"

namespace fpcore::detail {

// How a step hands over to the next one. "Refresh" is repainting the log
// and scrolling it to its end; every ending closes with a stop check.
enum class Ending {
    Pause,           // pause, refresh
    PauseAndGap,     // pause, gap line, refresh
    PauseOnly,       // pause, no refresh
    GapWithoutPause, // gap line, refresh
};

// The display test text: the 120-character alphabet twice, then zeros.
// Windows are cut in place (one terminator written and put back).
constexpr size_t kDisplayTextSize = 300;
constexpr int kDisplayWindows = 120;
constexpr size_t kDisplayWindowLength = 20;
std::array<char, kDisplayTextSize> MakeDisplayText();

class Run {
public:
    Run(ConsoleWindow &window, ConsoleState &state, int32_t pause);

    ConsoleWindow &w;
    ConsoleState &state;
    const int32_t pause;
    std::string dateText;  // this cycle's clock texts, for the clock-setting step
    std::string timeText;
    std::array<char, kDisplayTextSize> displayText;
    RunEnd end = RunEnd::Completed;  // how the run ended once a step returned false
    int64_t cycle = 0;               // the cycle under way, 1-based
    int step = 0;                    // the step under way; 0 between steps

    void Log(std::string_view line) { w.AppendLog(line); }
    void ReplyLine();                // LastResult's reply text as it came
    // Ends the step under way (if any), then logs the short rule and the
    // step's title and tells the host that step <number> started.
    void Begin(int number);
    void EndStep();                  // the step under way has ended
    void Skip(int number, SkipReason why);
    void Emit(RunEvent event);       // with the cycle and the step under way
    // One command of a step: see SendFailed. The host hears of the exchange
    // and of its failure.
    template <typename Send>
    [[nodiscard]] bool SendFailed(Send &&send) {
        const bool failed = fpcore::SendFailed(state, send);
        CommandDone(failed);
        return failed;
    }
    void CountFailure();             // RunErrorCount + 1
    void Fail(const char *line) {    // failure line, counted
        Log(line);
        Emit(FailureEvent(line));
        CountFailure();
    }
    void Pause();
    void Refresh();                  // repaint the log and scroll to its end

    // These return false when the run has ended (see <end>).
    [[nodiscard]] bool StopCheck();
    [[nodiscard]] bool Finish(Ending ending);
    [[nodiscard]] bool Abort(const char *failureLine);

private:
    void CommandDone(bool failed);
    static RunEvent FailureEvent(const char *line);
    int32_t errorsAtStepStart_ = 0;
};

// Steps 1 to 17 of one cycle; false when the run ended inside them.
[[nodiscard]] bool RunCycleSteps(Run &run);

extern const char *const kShortRule;
extern const char *const kLongRule;
extern const char *const kGapLine;

}  // namespace fpcore::detail
