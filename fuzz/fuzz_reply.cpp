// SPDX-License-Identifier: MIT
// Arbitrary byte streams from the line, through the in-memory port, the reply
// parser and BuildResult, on every delivery path. The record must always be
// sound: fields inside the driver's buffers and terminated, at most 20 of
// them, at most one link bit, status bytes with bit 7 clear.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fpdriver.h"
#include "platform/clock.h"
#include "fptesting/memory_port.h"
#include "state.h"

namespace {

using fp::ctx;
using namespace fp::platform;

constexpr int kCom = 1;

#define check(ok) \
    do {                                                                          \
        if (!(ok)) {                                                              \
            std::fprintf(stderr, "fuzz_reply: check failed at line %d: %s\n", __LINE__, #ok); \
            std::abort();                                                         \
        }                                                                         \
    } while (0)

bool inside(const char *p, const char *base, size_t size) { return p >= base && p < base + size; }

void checkRecord(RetData *r) {
    check(r == &ctx().Result);
    check(r->ItemCount >= 0 && r->ItemCount <= 20);
    const uint32_t link = r->ErrorWord & (ErrChecksum | ErrNak | ErrTimeout);
    check(link == 0 || link == ErrChecksum || link == ErrNak || link == ErrTimeout);
    check(link == 0 || r->ErrorWord == link);
    for (int i = 0; i < 6; ++i) check(r->Status[i] < 0x80);
    check(std::strlen(r->ReplyText) <= fp::kReplyDataMax);
    for (int i = 0; i < r->ItemCount; ++i) {
        const char *item = r->Items[i];
        check(inside(item, ctx().Rx.replyData, sizeof ctx().Rx.replyData));
        const size_t room = static_cast<size_t>(ctx().Rx.replyData + sizeof ctx().Rx.replyData - item);
        check(memchr(item, '\0', room) != nullptr);
    }
    check(r->CmdName != nullptr && r->SentData == ctx().SavedRequest);
}

int deliveries = 0;
void onResult(RetData *r) {
    ++deliveries;
    checkRecord(r);
}

// Sends the scripted stream in pieces, each <gap> ms after the previous one.
struct Peer : MemoryPeer {
    const uint8_t *stream = nullptr;
    size_t size = 0;
    uint64_t gap = 0;
    size_t piece = 0;
    void onWrite(MemoryPort &port, const uint8_t *, size_t) override {
        uint64_t at = 0;
        for (size_t off = 0; off < size; off += piece, at += gap)
            port.queueRead(stream + off, size - off < piece ? size - off : piece, at);
        size = 0;
    }
};

const int32_t kCodes[] = {50, 53, 62, 90, 74, 42, 0, 300};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const uint8_t mode = data[0];
    const uint8_t arg = data[1];
    const size_t requestLen = data[2] % 100;  // sometimes more than a frame carries
    data += 3;
    size -= 3;

    clockUseVirtual(true);
    fp::resetDriverState();
    MemoryPort port;
    Peer peer;
    peer.stream = data;
    peer.size = size;
    peer.piece = 1 + (arg & 0x1F);
    peer.gap = (mode & 0x08) ? (arg >> 3) * 20u : 0;
    port.attach(&peer);
    registerMemoryPort(kCom, &port);
    InitFPport(kCom, 9600);

    char request[128];
    const size_t n = requestLen < size ? requestLen : size;
    for (size_t i = 0; i < n; ++i) request[i] = data[i] ? static_cast<char>(data[i]) : ' ';
    request[n] = '\0';

    const int32_t cmd = kCodes[mode & 0x07];
    deliveries = 0;
    if (mode & 0x10) {
        // A host driving the wait from timer ticks, after writing the request.
        ctx().Callback = onResult;
        ctx().ExchangeCmd = cmd;
        ctx().Exchange = fp::ExchangeState::Waiting;
        ctx().IdleCount = 0;
        // Every arriving byte restarts the count of silent ticks; after the
        // last one, 16 ticks end the wait.
        const size_t pieces = (size + peer.piece - 1) / peer.piece;
        const size_t maxTicks = 20 + pieces * (peer.gap / 130 + 2);
        peer.onWrite(port, nullptr, 0);
        for (size_t tick = 0; tick < maxTicks && deliveries == 0; ++tick) FPtimer(nullptr, 0x113, 7, 0);
        check(deliveries == 1);
    } else {
        const int rc = SendCmdCbk(onResult, 1, cmd, request);
        check(rc == (n > static_cast<size_t>(fp::kMaxRequestData) ? -1 : 0));
        check(deliveries == (rc == 0 ? 1 : 0));
    }
    // A late tick after the result is out builds the record again over the
    // already split text.
    if (mode & 0x20) FPtimer(nullptr, 0x113, 7, 0);
    if (mode & 0x40) SendLast(mode & 0x80);

    CloseFPport();
    port.attach(nullptr);
    unregisterMemoryPort(kCom);
    return 0;
}
