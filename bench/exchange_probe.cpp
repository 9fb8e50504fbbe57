// SPDX-License-Identifier: MIT
// The in-memory exchange through the driver as a shared library, the way a
// host that loads it at run time pays for it (thread-local storage reached
// from a shared object, calls through the PLT). Runs N exchanges and exits,
// so that the instructions of one exchange are the difference of two runs
// under callgrind:
//
//   valgrind --tool=callgrind --callgrind-out-file=/dev/null exchange_probe 200
//   valgrind --tool=callgrind --callgrind-out-file=/dev/null exchange_probe 1200
//
// ((Ir of the second) - (Ir of the first)) / 1000. Arguments: N, then
// "fast" for the fast end, "context" for a created context.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fpdriver.h"
#include "fptesting/memory_port.h"

extern "C" void fpprobe_virtual_time(int on);

namespace {

// The printer's answer to 62 (date and time), as a trace of it shows.
const std::vector<uint8_t> kReply = {0x01, 0x3C, 0x21, 0x3E, 0x31, 0x36, 0x2D, 0x31, 0x32, 0x2D, 0x32, 0x36,
                                     0x20, 0x30, 0x39, 0x3A, 0x33, 0x34, 0x3A, 0x33, 0x35, 0x04, 0x80, 0x80,
                                     0x80, 0x80, 0x80, 0xB2, 0x05, 0x30, 0x37, 0x32, 0x3E, 0x03};

struct Printer : fp::platform::MemoryPeer {
    void onWrite(fp::platform::MemoryPort &port, const uint8_t *, size_t) override {
        port.queueRead(kReply.data(), kReply.size(), 4);
    }
};

int failures = 0;
void onResult(RetData *r) {
    if (r->ErrorWord & (ErrChecksum | ErrNak | ErrTimeout)) ++failures;
}

}  // namespace

int main(int argc, char **argv) {
    const long n = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
    bool fast = false, own = false;
    for (int i = 2; i < argc; ++i) {
        fast = fast || std::strcmp(argv[i], "fast") == 0;
        own = own || std::strcmp(argv[i], "context") == 0;
    }
    const FPContext context = own ? FPCreateContext() : nullptr;
    FPSelectContext(context);
    fpprobe_virtual_time(1);
    fp::platform::MemoryPort port;
    Printer printer;
    port.attach(&printer);
    fp::platform::registerMemoryPort(16, &port);
    if (InitFPport(16, 19200) < 0) {
        std::fprintf(stderr, "exchange_probe: cannot open the in-memory port\n");
        return 1;
    }
    SetFastEnd(fast ? 1 : 0);
    for (long i = 0; i < n; ++i) {
        SendCmdCbk(onResult, 0, 62, "");
        port.clearWritten();
    }
    CloseFPport();
    FPSelectContext(nullptr);
    if (context) FPDestroyContext(context);
    fp::platform::unregisterMemoryPort(16);
    if (failures) {
        std::fprintf(stderr, "exchange_probe: %d exchanges failed\n", failures);
        return 1;
    }
    return 0;
}
