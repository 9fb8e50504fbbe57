// The frame trace: every byte the driver writes and reads, one closing line
// per exchange. Switched on at each InitFPport by FPDRIVER_TRACE (a file,
// appended to, or "-" for standard error). While it is off the exchange path
// pays one test of `active` per exchange and nothing else; while it is on, a
// failing write only stops the trace, never changes a result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fpdriver.h"

namespace fp {
enum class WaitEnd : uint8_t;
}

namespace fp::trace {

extern bool active;

// Reads FPDRIVER_TRACE and opens (or closes) the target. Called on opening.
void configure();
void portOpened(int port, int speed, intptr_t handle);
void portClosed(intptr_t handle, bool ok);
// A call on the port (or a timer) that failed where the exchange goes on
// regardless: "fail <backend> <operation> handle=<n>".
void failure(const char *backend, const char *operation, intptr_t handle);

// One exchange: the frame as written, the read outcomes, the result.
void begin(int32_t cmd, const uint8_t *frame, size_t size);
void sent(const uint8_t *frame, size_t size, bool ok);
void byteIn(uint8_t byte, uint8_t stateBefore, uint8_t stateAfter);
void noByte(bool failed);
// Why a wait ended, when it was not the reply or plain silence:
// "stop noise", "stop busy too long", "stop cancelled".
void stopped(WaitEnd why);
void end(const RetData &result);

}  // namespace fp::trace
