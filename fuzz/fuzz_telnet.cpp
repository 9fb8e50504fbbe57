// SPDX-License-Identifier: MIT
// The network backend's Telnet / COM-port decoder on arbitrary server
// streams, cut into pieces where the input says. Whatever comes, the data
// out is never longer than the bytes in, the answers stay in their buffer,
// and unescaped data survives a round trip through escape().
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/serial_net_telnet.h"

using namespace fp::platform::telnet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = 1 + data[0] % 32;
    ++data;
    --size;
    Decoder d;
    uint8_t offers[16];
    openingOffers(d, offers);
    static uint8_t out[1 << 16];
    size_t total = 0;
    for (size_t i = 0; i < size; i += piece) {
        const size_t n = size - i < piece ? size - i : piece;
        const size_t got = decode(d, data + i, n, out + total);
        if (got > n || d.replyLen > sizeof d.reply || d.subLen > sizeof d.sub) __builtin_trap();
        total += got;
        d.replyLen = 0;  // as the backend does once it has sent them
    }
    if (total > size) __builtin_trap();

    // What came out as data goes back out escaped and decodes to itself.
    static uint8_t wire[2 << 16], back[1 << 16];
    if (total <= sizeof out / 2) {
        const size_t w = escape(out, total, wire);
        Decoder fresh;
        if (decode(fresh, wire, w, back) != total || std::memcmp(back, out, total) != 0) __builtin_trap();
    }
    return 0;
}
