/* SPDX-License-Identifier: MIT */
// What a sequence of exchanges cannot beat on a serial line: every request
// and reply byte on the wire (10 bits at the port's speed) plus the printer's
// own time to answer. Learnt by running the same commands once against the
// emulator's model on the in-memory port, timing the model and counting the
// bytes both ways.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "emulator.h"
#include "fpdriver.h"
#include "platform/clock.h"
#include "fptesting/memory_port.h"
#include "state.h"

namespace fpbench {

struct LineFloor {
    int exchanges = 0;
    uint64_t requestBytes = 0, replyBytes = 0;
    double responderMs = 0;  // the model's own time, all exchanges

    double lineMs(uint32_t baud) const { return (requestBytes + replyBytes) * 10.0 * 1000.0 / baud; }
    double floorMs(uint32_t baud) const { return lineMs(baud) + responderMs; }
};

// Forwards each request to a fresh emulator, timing it; replies come at once.
class TimedModel : public fp::platform::MemoryPeer {
public:
    LineFloor floor;
    void onWrite(fp::platform::MemoryPort &port, const uint8_t *data, size_t size) override {
        const auto t0 = std::chrono::steady_clock::now();
        const std::vector<fpemu::Chunk> chunks = emulator_.feed(data, size);
        floor.responderMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        ++floor.exchanges;
        floor.requestBytes += size;
        for (const fpemu::Chunk &c : chunks) {
            floor.replyBytes += c.bytes.size();
            port.queueRead(c.bytes.data(), c.bytes.size());
        }
    }

private:
    fpemu::Emulator emulator_;
};

// Runs <commands> (which submit through the driver) against the model on a
// scratch COM number, on virtual time, and leaves the driver at program start.
inline LineFloor measureFloor(const std::function<void()> &commands, int com = 200) {
    fp::resetDriverState();
    fp::platform::clockUseVirtual(true);
    fp::platform::MemoryPort port;
    TimedModel model;
    port.attach(&model);
    fp::platform::registerMemoryPort(com, &port);
    InitFPport(com, 19200);
    commands();
    CloseFPport();
    port.attach(nullptr);
    fp::platform::unregisterMemoryPort(com);
    fp::platform::clockUseVirtual(false);
    fp::resetDriverState();
    return model.floor;
}

}  // namespace fpbench
