// SPDX-License-Identifier: MIT
// The default context and each thread's current one.
#include "state.h"

namespace fp {

DriverState defaultContext;

#if defined(__ELF__)
constinit thread_local DriverState *currentContext __attribute__((tls_model("initial-exec"))) = &defaultContext;
#else
constinit thread_local DriverState *currentContext = &defaultContext;
#endif

void resetDriverState() {
    DriverState &c = ctx();
    const trace::State trace = c.Trace;
    c = DriverState{};
    c.Trace = trace;
}

}  // namespace fp
