/* SPDX-License-Identifier: MIT */
// The bytes that frame a request and a reply on the line, and the states of
// the reply parser. Shared by the driver and the emulator, which speak the
// two ends of the same link.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fpdriver.h"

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

// A frame's fixed bytes around its data: SOH, LEN, SEQ and CMD before it;
// after it (a request's) 05h, the checksum digits and 03h. A request frame of
// LEN holds frameSize(LEN) bytes; its PST, checksum and ETX sit at the
// offsets below, counted from that size.
constexpr size_t kDataAt = 4;
constexpr size_t kRequestTrailer = 1 + kChecksumDigits + 1;
constexpr size_t kRequestOverhead = kDataAt + kRequestTrailer;
constexpr size_t frameSize(uint8_t len) { return size_t{len} - kLenOffset + 2 + kChecksumDigits; }
constexpr size_t pstAt(size_t total) { return total - kRequestTrailer; }
constexpr size_t checksumAt(size_t total) { return total - 1 - kChecksumDigits; }
constexpr size_t etxAt(size_t total) { return total - 1; }
static_assert(frameSize(kLenOffset + 4) == kRequestOverhead, "an empty request is its overhead alone");

// Where each ErrorWord bit travels in the six status bytes: the printer sets
// the bit <mask> of status byte <byte>, bit 7 of every byte always being set.
// The one map, read by the driver and written by the emulator.
struct StatusBit {
    uint8_t byte;
    uint8_t mask;
    uint32_t flag;
};
constexpr uint8_t kStatusAlways = 0x80;
constexpr StatusBit kStatusBits[] = {
    {0, 0x01, ErrSyntax},         {0, 0x02, ErrBadCommand},     {0, 0x04, ErrDateTime},
    {0, 0x10, ErrPrinting},       {0, 0x20, ErrGeneral},        {1, 0x01, ErrOverflow},
    {1, 0x02, ErrNotAllowed},     {1, 0x04, ErrRamCleared},     {1, 0x08, StRefund},
    {1, 0x10, ErrRamCleared2},    {1, 0x20, Status1Bit5},       {2, 0x01, ErrNoPaper},
    {2, 0x08, StFiscalOpen},      {2, 0x20, StNonfiscalOpen},   {4, 0x01, ErrFmWrite},
    {4, 0x04, ErrNoFiscalMemory}, {4, 0x08, ErrFmLowSpace},     {4, 0x10, ErrFmFull},
    {4, 0x20, ErrFmGeneral},      {5, 0x01, ErrFmWriteLocked},  {5, 0x02, StFmFormatted},
    {5, 0x04, ErrLastZReport},    {5, 0x08, Status5Bit3},       {5, 0x10, StSerialNumberSet},
    {5, 0x20, StFiscalNumberSet},
};

// Every ErrorWord bit by its name in fpdriver.h, in the order of the bits:
// the one list the trace, the gateway and the tests name bits from.
struct BitName {
    uint32_t bit;
    const char *name;
};
constexpr BitName kBitNames[] = {
    {ErrSyntax, "ErrSyntax"},
    {ErrBadCommand, "ErrBadCommand"},
    {ErrDateTime, "ErrDateTime"},
    {ErrPrinting, "ErrPrinting"},
    {ErrOverflow, "ErrOverflow"},
    {ErrNotAllowed, "ErrNotAllowed"},
    {ErrRamCleared, "ErrRamCleared"},
    {StRefund, "StRefund"},
    {ErrRamCleared2, "ErrRamCleared2"},
    {ErrNoPaper, "ErrNoPaper"},
    {StFiscalOpen, "StFiscalOpen"},
    {StNonfiscalOpen, "StNonfiscalOpen"},
    {Status1Bit5, "Status1Bit5"},
    {ErrNoFiscalMemory, "ErrNoFiscalMemory"},
    {StFiscalNumberSet, "StFiscalNumberSet"},
    {ErrFmWrite, "ErrFmWrite"},
    {ErrFmFull, "ErrFmFull"},
    {ErrFmWriteLocked, "ErrFmWriteLocked"},
    {ErrLastZReport, "ErrLastZReport"},
    {ErrFmLowSpace, "ErrFmLowSpace"},
    {StFmFormatted, "StFmFormatted"},
    {Status5Bit3, "Status5Bit3"},
    {StSerialNumberSet, "StSerialNumberSet"},
    {ErrChecksum, "ErrChecksum"},
    {ErrNak, "ErrNak"},
    {ErrTimeout, "ErrTimeout"},
    {ErrGeneral, "ErrGeneral"},
    {ErrFmGeneral, "ErrFmGeneral"},
};

// The ErrorWord bits the status bytes <s> carry.
constexpr uint32_t statusWord(const uint8_t *s) {
    uint32_t word = 0;
    for (const StatusBit &b : kStatusBits)
        if (s[b.byte] & b.mask) word |= b.flag;
    return word;
}

// The status bytes that carry the ErrorWord bits of <word> (the others clear).
constexpr void putStatusWord(uint32_t word, uint8_t *s) {
    for (int i = 0; i < kStatusBytes; ++i) s[i] = kStatusAlways;
    for (const StatusBit &b : kStatusBits)
        if (word & b.flag) s[b.byte] |= b.mask;
}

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
