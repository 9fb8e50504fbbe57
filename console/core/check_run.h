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

    void Log(std::string_view line) { w.AppendLog(line); }
    void ReplyLine();                // LastResult's reply text as it came
    void Begin(const char *title);   // short rule, title
    // One command of a step: see SendFailed.
    template <typename Send>
    [[nodiscard]] bool SendFailed(Send &&send) {
        return fpcore::SendFailed(state, send);
    }
    void CountFailure();             // RunErrorCount + 1
    void Fail(const char *line) {    // failure line, counted
        Log(line);
        CountFailure();
    }
    void Pause();
    void Refresh();                  // repaint the log and scroll to its end

    // These return false when the run has ended (see <end>).
    [[nodiscard]] bool StopCheck();
    [[nodiscard]] bool Finish(Ending ending);
    [[nodiscard]] bool Abort(const char *failureLine);
};

// Steps 1 to 17 of one cycle; false when the run ended inside them.
[[nodiscard]] bool RunCycleSteps(Run &run);

extern const char *const kShortRule;
extern const char *const kLongRule;
extern const char *const kGapLine;

}  // namespace fpcore::detail
