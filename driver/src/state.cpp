// SPDX-License-Identifier: MIT
// The default context and each thread's current one.
#include "state.h"

namespace fp {

DriverState defaultContext;

constinit thread_local DriverState *currentContext = &defaultContext;

void resetDriverState() {
    DriverState &c = ctx();
    const trace::State trace = c.Trace;
    c = DriverState{};
    c.Trace = trace;
}

}  // namespace fp
