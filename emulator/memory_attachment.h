/* SPDX-License-Identifier: MIT */
// The emulator on an in-memory port, synchronous and on virtual time: each
// request the driver writes is answered at once by queueing the reply plan's
// chunks with their delays. For tests and benchmarks.
#pragma once

#include "emulator.h"
#include "fptesting/memory_port.h"

namespace fpemu {

class MemoryAttachment : public fp::platform::MemoryPeer {
public:
    MemoryAttachment(Emulator &emulator, fp::platform::MemoryPort &port);  // attaches
    ~MemoryAttachment() override;                                          // detaches
    void onWrite(fp::platform::MemoryPort &port, const uint8_t *data, size_t size) override;

private:
    Emulator &emulator_;
    fp::platform::MemoryPort &port_;
    uint64_t lastDueMs_ = 0;  // virtual time the last reply piece is due
};

// Everything a test needs for "a printer on COM<n>": an emulator, an
// in-memory port registered under that number, the attachment between them,
// and virtual time switched on. Unregisters on destruction.
class InProcessPrinter {
public:
    explicit InProcessPrinter(int comNumber = 1);
    ~InProcessPrinter();
    InProcessPrinter(const InProcessPrinter &) = delete;
    InProcessPrinter &operator=(const InProcessPrinter &) = delete;

    Emulator emulator;
    fp::platform::MemoryPort port;

private:
    int com_;
    MemoryAttachment attachment_;
};

}  // namespace fpemu
