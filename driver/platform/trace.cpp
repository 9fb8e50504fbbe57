// The failure trace: off unless FPDRIVER_TRACE asks for it. Writing a line
// allocates nothing beyond what the stream itself does.
#include "platform/trace.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace fp::platform {

namespace {

std::FILE *fromEnvironment() {
    const char *v = std::getenv("FPDRIVER_TRACE");
    return v && *v && std::strcmp(v, "0") != 0 ? stderr : nullptr;
}

// Separate from the sink because a null sink is itself a decision: tracing off.
std::atomic<bool> decided{false};
std::atomic<std::FILE *> sink{nullptr};

std::FILE *traceStream() {
    // Acquire pairs with the release stores: whoever sees true also sees the sink stored before
    // it, so the sink's own accesses can be relaxed.
    if (!decided.load(std::memory_order_acquire)) {
        sink.store(fromEnvironment(), std::memory_order_relaxed);
        decided.store(true, std::memory_order_release);
    }
    return sink.load(std::memory_order_relaxed);
}

}  // namespace

bool traceEnabled() { return traceStream() != nullptr; }

void setTraceStream(std::FILE *stream) {
    sink.store(stream, std::memory_order_relaxed);
    // Set even for a null stream, so a later call does not turn to the environment.
    decided.store(true, std::memory_order_release);
}

bool traceFailure(bool ok, const char *backend, const char *operation, intptr_t handle) {
    if (ok) return true;
    if (std::FILE *out = traceStream()) {
        std::fprintf(out, "fpdriver: %s: %s failed on handle %lld\n", backend, operation,
                     static_cast<long long>(handle));
        // A host's stream may be fully buffered; flushing hands each line over at once.
        std::fflush(out);
    }
    return false;
}

}  // namespace fp::platform
