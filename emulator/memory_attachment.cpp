// SPDX-License-Identifier: MIT
#include "memory_attachment.h"

#include <chrono>

#include "fptesting/virtual_clock.h"
#include "fpwire.h"

namespace fpemu {

namespace {
constexpr uint64_t kFloodHorizonMs = 600000;
}  // namespace

MemoryAttachment::MemoryAttachment(Emulator &emulator, fp::platform::MemoryPort &port)
    : emulator_(emulator), port_(port) {
    port_.attach(this);
}

MemoryAttachment::~MemoryAttachment() { port_.attach(nullptr); }

void MemoryAttachment::onWrite(fp::platform::MemoryPort &port, const uint8_t *data, size_t size) {
    std::vector<Chunk> chunks = emulator_.feed(data, size);
    // Each piece's delay counts from the previous one, and a reply still on
    // its way goes out first (the printer answers in order, as on a
    // pseudo-terminal): a printer slow over one command is late with the
    // next one too. The port counts from now.
    const uint64_t now = fp::platform::clockNowMs();
    uint64_t at = port.pendingReads() && lastDueMs_ > now ? lastDueMs_ : now;
    for (const Chunk &c : chunks) {
        at += c.delayMs;
        port.queueRead(c.bytes, at - now);
    }
    if (!chunks.empty()) lastDueMs_ = at;
    if (emulator_.portGone()) port.setGone(true);
    // A flood has no end of its own; on virtual time ten minutes of it cost
    // nothing and outlast any wait a test makes. The driver's purge before
    // its next write throws the rest away.
    if (const uint32_t every = emulator_.floodIntervalMs()) {
        static const std::vector<uint8_t> syn{fp::wire::kSyn};
        for (uint64_t t = 0; t < kFloodHorizonMs; t += every) port.queueRead(syn, at + t);
    }
}

InProcessPrinter::InProcessPrinter(int comNumber) : com_(comNumber), attachment_(emulator, port) {
    using namespace std::chrono;
    fp::platform::clockUseVirtual(true);
    // The printer's clock runs on virtual time from today's date and time.
    const int64_t wall = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    int64_t virtualStart = static_cast<int64_t>(fp::platform::clockNowMs());
    emulator.setClockSource([wall, virtualStart]() mutable {
        int64_t now = static_cast<int64_t>(fp::platform::clockNowMs());
        if (now < virtualStart) virtualStart = 0;  // virtual time was started again
        return wall + now - virtualStart;
    });
    fp::platform::registerMemoryPort(com_, &port);
}

InProcessPrinter::~InProcessPrinter() { fp::platform::unregisterMemoryPort(com_); }

}  // namespace fpemu
