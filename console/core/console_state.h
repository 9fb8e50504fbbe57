/* SPDX-License-Identifier: MIT */
// What the reply handlers and the printer check share: one object per
// session. The check is handed it explicitly; the handlers, which the driver
// calls with nothing but the record, reach it through the calling thread's
// current session.
#pragma once

#include <cstdint>

#include "fpdriver.h"

namespace fpcore {

struct ConsoleState {
    RetData LastResult{};        // the record of the last exchange, copied by the handler
    int32_t ErrorCount = 0;      // errors the handlers reported since the last reset
    bool StopRequested = false;  // Stop or Disconnect pressed: seen at the next stop check
    int32_t RunErrorCount = 0;   // failures the check has counted so far
};

// Clears ErrorCount, runs <send> (one command whose handler reports into
// <state>), and tells whether the handler reported an error.
template <typename Send>
[[nodiscard]] bool SendFailed(ConsoleState &state, Send &&send) {
    state.ErrorCount = 0;
    send();
    return state.ErrorCount > 0;
}

}  // namespace fpcore
