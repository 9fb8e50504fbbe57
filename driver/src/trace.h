/* SPDX-License-Identifier: MIT */
// The frame trace: every byte the driver writes and reads, one closing line
// per exchange. Switched on at each opening by FPDRIVER_TRACE (a file,
// appended to, or "-" for standard error), unless the program has chosen a
// file or a handler of its own for the context. While it is off the exchange path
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

inline constexpr size_t kBytesPerLine = 16;

// One context's trace: its target and the exchange being traced. Each
// context opens the target for itself; lines to a target shared by several
// contexts (the same file, standard error) are written whole, one at a time.
struct State {
    bool active = false;
    bool ownTarget = false;
    intptr_t target = -1;  // a descriptor, or a HANDLE on Windows
    uint64_t sizeLimit = UINT64_MAX;  // RLIMIT_FSIZE: a write past it would raise SIGXFSZ
    bool pipeLike = false;            // a FIFO or a device: written without blocking
    // FPDRIVER_TRACE_MAX: bytes a trace file may reach before it is moved to
    // <path>.1 (replacing the one before) and begun anew; 0 for no bound.
    uint64_t maxBytes = 0;
    uint64_t writtenBytes = 0;  // of the file now open
    char targetPath[512] = {};
    // The program's own choice (FPSetTraceFile, FPSetTraceHandler), which
    // holds across openings: FPDRIVER_TRACE is then no longer read.
    bool chosen = false;
    char chosenPath[512] = {};  // the chosen file; empty for a handler or none
    FPTraceHandler handler = nullptr;
    void *handlerUser = nullptr;
    uint64_t exchangeStart = 0;
    uint8_t rxBuf[kBytesPerLine] = {};
    size_t rxCount = 0;
    uint8_t rxKind = 0;
    uint64_t rxAt = 0;
    int emptyReads = 0;
    int failedReads = 0;
};

// Whether the current context's trace is on.
bool active();

// Reads FPDRIVER_TRACE and opens (or closes) the target; reopens a chosen
// file that failed. Called on opening.
void configure();
void portOpened(const char *name, int speed, intptr_t handle);
void portClosed(intptr_t handle, bool ok);
// Closes the target for good (the context goes away, or the program
// chooses another).
void release();
// Opens the chosen file (State::chosenPath); false when it would not open.
bool openChosen();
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
