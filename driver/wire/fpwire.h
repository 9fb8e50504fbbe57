/* SPDX-License-Identifier: MIT */
// The bytes that frame a request and a reply on the line, and the states of
// the reply parser. Shared by the driver and the emulator, which speak the
// two ends of the same link.
#pragma once

#include <cstdint>

namespace fp::wire {

constexpr uint8_t kSoh = 0x01;  // starts a frame
constexpr uint8_t kEtx = 0x03;  // ends a frame
constexpr uint8_t kSep = 0x04;  // between the reply's data and its status bytes
constexpr uint8_t kPst = 0x05;  // after the status bytes, before the checksum
constexpr uint8_t kNak = 0x15;  // the printer refuses a request frame
constexpr uint8_t kSyn = 0x16;  // filler: the printer is busy, the reply follows

// LEN, SEQ and the checksum digits are offset by these so that they stay
// printable: LEN = 20h + bytes from LEN to PST, a digit = 30h + nibble.
constexpr uint8_t kLenOffset = 0x20;
constexpr uint8_t kDigitOffset = 0x30;

// SEQ and CMD are never below 20h, so a control byte always means itself.
constexpr uint8_t kFirstPrintable = 0x20;

// A reply's LEN counts LEN, SEQ, CMD, the data, 04h, six status bytes and
// 05h: with no data it is 2Bh.
constexpr int kStatusBytes = 6;
constexpr int kChecksumDigits = 4;
constexpr uint8_t kEmptyReplyLen = kLenOffset + 3 + 1 + kStatusBytes + 1;

// The four checksum digits of <sum> (its low 16 bits), most significant first.
inline void putChecksumDigits(uint32_t sum, uint8_t *out) {
    for (int k = 0; k < kChecksumDigits; ++k)
        out[k] = static_cast<uint8_t>(((sum >> (4 * (kChecksumDigits - 1 - k))) & 0x0F) + kDigitOffset);
}

// Where the reply parser stands: which byte of the frame it expects next.
enum class RxState : uint8_t {
    WaitSoh,    // outside a frame
    Len,
    Seq,
    Cmd,
    Data,
    Separator,  // expects 04h
    Status,     // the six status bytes
    StatusEnd,  // expects 05h
    Checksum,   // the four digits
    Etx,        // expects 03h
};
constexpr int kRxStateCount = static_cast<int>(RxState::Etx) + 1;

}  // namespace fp::wire
