// The frame shared by the run and its steps: log lines, the step pattern's
// endings, the stop check and the abort.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "console_window.h"
#include "test_run.h"

namespace fpcore::detail {

enum class Ending {
    A,  // pause, repaint, scroll, stop check
    B,  // pause, gap line, repaint, scroll, stop check
    C,  // pause, stop check
    D,  // gap line, repaint, scroll, stop check (no pause)
};

// The display test text: the 120-character alphabet twice, then zeros.
// Windows are cut in place (one terminator written and put back).
constexpr size_t kDisplayTextSize = 300;
constexpr int kDisplayWindows = 120;
constexpr size_t kDisplayWindowLength = 20;
std::array<char, kDisplayTextSize> MakeDisplayText();

class Run {
public:
    Run(ConsoleWindow &window, int32_t pause);

    ConsoleWindow &w;
    const int32_t pause;
    std::string dateText;  // this cycle's clock texts, for step 1
    std::string timeText;
    std::array<char, kDisplayTextSize> displayText;
    RunEnd end = RunEnd::Completed;  // how the run ended once a step returned false

    void Log(std::string_view line) { w.AppendLog(line); }
    void ReplyLine();                // LastResult's reply text as it came
    void Begin(const char *title);   // ErrorCount 0, short rule, title
    bool Failed() const { return w.ErrorCount > 0; }
    void CountFailure();             // RunErrorCount + 1
    void Fail(const char *line) {    // failure line, counted
        Log(line);
        CountFailure();
    }
    void Pause();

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
