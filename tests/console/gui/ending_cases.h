/* SPDX-License-Identifier: MIT */
// The ending table: how the application ends - with Закрыть while idle or
// during a run, or by the run's own choice - played against both windows:
// the Qt one in gui_tests, the Windows one under Wine (tests/windows,
// tests/windows/wine/wine-window-test.sh). In every case the window stays up until the
// run is over, then the application ends and the port is closed.
#pragma once

#include <ostream>

namespace fptest {

enum class RunKind {
    None,            // idle: no run
    Clean,           // a run that completes
    RefusedCommand,  // a command in the first cycle is refused: the handler's box
    PreCheckFails,   // an open fiscal receipt: "Фатальная ошибка!", the check ends the application
};

struct EndingCase {
    const char *name;
    RunKind run;
    const char *lastLogLine;  // nullptr: no log at all
    int boxes;                // message boxes the run showed
    const char *fpemuArgs;    // the printer's state as fpemu's options
};
inline void PrintTo(const EndingCase &c, std::ostream *os) { *os << c.name; }

inline constexpr EndingCase kEndingCases[] = {
    {"WhileIdle", RunKind::None, nullptr, 0, ""},
    {"AtAStopCheckOfACleanRun", RunKind::Clean, "******************************", 0, ""},
    // The cycle's date reading (command 62) refused once.
    {"AtAStopCheckThenARefusedCommandInABox", RunKind::RefusedCommand, "******************************", 1,
     "--fault nak:62:1"},
    {"DuringAPreCheckFailure", RunKind::PreCheckFails, nullptr, 1, "--fiscal-open"},
};

inline const char *RunKindName(RunKind kind) {
    switch (kind) {
        case RunKind::None: return "none";
        case RunKind::Clean: return "clean";
        case RunKind::RefusedCommand: return "refused";
        case RunKind::PreCheckFails: return "precheck";
    }
    return "?";
}

}  // namespace fptest
