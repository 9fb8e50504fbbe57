/* SPDX-License-Identifier: MIT */
// Request frames as a host writes them, reply frames taken apart, and a
// small fixture that talks to an Emulator through raw bytes.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator.h"
#include "fpwire.h"

namespace fpemu::test {

inline std::vector<uint8_t> requestFrame(uint8_t seq, uint8_t cmd, const std::string &data) {
    std::vector<uint8_t> f;
    f.reserve(data.size() + 10);
    for (uint8_t b : {uint8_t{0x01}, static_cast<uint8_t>(data.size() + 4 + 0x20), seq, cmd}) f.push_back(b);
    for (char c : data) f.push_back(static_cast<uint8_t>(c));
    f.push_back(0x05);
    uint32_t sum = 0;
    for (size_t i = 1; i < f.size(); ++i) sum += f[i];
    for (int k = 0; k < 4; ++k) f.push_back(static_cast<uint8_t>(((sum >> (4 * (3 - k))) & 0x0F) + 0x30));
    f.push_back(0x03);
    return f;
}

struct Reply {
    bool frame = false;       // a whole frame, 01h to 03h
    bool checksumOk = false;
    uint8_t len = 0, seq = 0, cmd = 0;
    std::string data;
    std::array<uint8_t, 6> status{};
};

// Takes one reply frame apart (strictly: anything else gives frame false).
inline Reply parseReply(const std::vector<uint8_t> &b) {
    Reply r;
    if (b.size() < 17 || b[0] != 0x01 || b.back() != 0x03) return r;
    size_t m = b.size() - 17;
    if (b[1] != 0x2B + m || b[4 + m] != 0x04 || b[11 + m] != 0x05) return r;
    r.frame = true;
    r.len = b[1];
    r.seq = b[2];
    r.cmd = b[3];
    r.data.assign(b.begin() + 4, b.begin() + 4 + static_cast<std::ptrdiff_t>(m));
    for (int i = 0; i < 6; ++i) r.status[i] = b[5 + m + i];
    uint32_t sum = 0;
    for (size_t i = 1; i <= 11 + m; ++i) sum += b[i];
    uint32_t got = 0;
    for (size_t k = 0; k < 4; ++k) got = got * 16 + (b[12 + m + k] - 0x30);
    r.checksumOk = got == (sum & 0xFFFF);
    return r;
}

// The ErrorWord the status bytes stand for, as the driver reads them.
inline uint32_t errorWordOf(const std::array<uint8_t, 6> &s) { return fp::wire::statusWord(s.data()); }

inline std::vector<uint8_t> joined(const std::vector<Chunk> &chunks) {
    std::vector<uint8_t> all;
    for (const Chunk &c : chunks) all.insert(all.end(), c.bytes.begin(), c.bytes.end());
    return all;
}

constexpr uint32_t kErrBits = 0x1F1F237F;
constexpr uint32_t kStateBits = kStFiscalOpen | kStNonfiscalOpen | kStFiscalNumberSet | kStFmFormatted |
                                kStSerialNumberSet;

// An emulator on a fixed clock, spoken to one request at a time.
class PrinterTest : public ::testing::Test {
protected:
    PrinterTest() {
        emu.setClockSource([this] { return clockMs; });
    }

    std::vector<Chunk> feed(uint8_t cmd, const std::string &data) {
        seq = seq >= 0x7E ? 0x20 : seq + 1;
        std::vector<uint8_t> f = requestFrame(seq, cmd, data);
        return emu.feed(f.data(), f.size());
    }
    // Sends and expects one plain reply frame.
    Reply send(uint8_t cmd, const std::string &data = std::string()) {
        std::vector<Chunk> chunks = feed(cmd, data);
        EXPECT_EQ(chunks.size(), 1u) << "code " << int(cmd);
        Reply r = chunks.empty() ? Reply{} : parseReply(chunks[0].bytes);
        EXPECT_TRUE(r.frame && r.checksumOk) << "code " << int(cmd);
        return r;
    }
    uint32_t errors(uint8_t cmd, const std::string &data = std::string()) {
        return errorWordOf(send(cmd, data).status) & kErrBits;
    }
    uint32_t stateBits() { return errorWordOf(send(74, "W").status) & kStateBits; }

    Emulator emu;
    int64_t clockMs = 1145369100000;  // 2006-04-18 14:05:00 UTC
    uint8_t seq = 0x20;
};

}  // namespace fpemu::test
