// SPDX-License-Identifier: MIT
#include "line_server.h"

#include <cstdio>

#include "fpemu_cli.h"

namespace fpemu {

// Serves the emulator in rounds: write out due replies, wait, drop a stale partial frame, read and
// answer. Derived classes supply the steps that touch the line; receive() must keep lastInputUs_
// current, since the staleness check measures from it.
LineServer::LineServer(Emulator &emulator, bool verbose) : emulator_(emulator), verbose_(verbose) {
    serveOnLine(emulator_, verbose_);
}

int LineServer::run(const volatile sig_atomic_t *stop, int wakeFd) {
    while (!*stop) {
        const uint64_t now = clockUs();
        if (!flush(now)) return 1;
        const bool partial = emulator_.hasPartialInput();
        const Waited waited = wait(now, partial, wakeFd);
        if (waited == Waited::Interrupted) continue;
        if (waited == Waited::Failed) return 1;
        // Done before receive(), so that bytes after a 500 ms gap start a new frame; the wait took
        // time, hence the fresh clock.
        dropStalePartial(partial, clockUs());
        if (waited == Waited::Idle) continue;
        // Tests for presence, not value: an exit code of 0 ends serving too.
        if (std::optional<int> code = receive()) return *code;
    }
    return 0;
}

void LineServer::dropStalePartial(bool partial, uint64_t nowUs) {
    if (partial && nowUs - lastInputUs_ >= kInterByteTimeoutUs) emulator_.discardPartialInput();
}

bool LineServer::answer(const uint8_t *data, size_t size, uint64_t arrivedUs, size_t alsoWaiting) {
    const std::vector<Chunk> chunks = emulator_.feed(data, size);
    // Chunks from a feed that leaves the port gone are not queued.
    if (emulator_.portGone()) {
        if (verbose_) std::fprintf(stderr, "fpemu: the port goes away\n");
        return false;
    }
    replies_.schedule(chunks, arrivedUs, alsoWaiting, verbose_);
    return true;
}

void LineServer::logBytes(const char *direction, const uint8_t *data, size_t size) const {
    if (verbose_) printLineBytes(direction, data, size);
}

int LineServer::fail(const std::string &error) {
    std::fprintf(stderr, "fpemu: %s\n", error.c_str());
    return 1;
}

}  // namespace fpemu
