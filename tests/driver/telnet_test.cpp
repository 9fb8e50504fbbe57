// SPDX-License-Identifier: MIT
// The Telnet / COM-port codec of the network backend, driven directly: FFh
// in the data both ways, the negotiation answers, the server's answers and
// notifications, input split anywhere.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/serial_net_telnet.h"

namespace {

using namespace fp::platform::telnet;
using Bytes = std::vector<uint8_t>;

// Checks a Telnet codec without a network: data bytes are escaped and decoded back, and
// negotiation and COM-port sequences are fed in to see what the decoder answers and records. The
// Decoder carries everything between calls, such as a half-received sequence, the agreed options
// and the server's last values, so one stream must stay with one Decoder. The helper cuts a stream
// into pieces to exercise exactly that. Piece size must not be zero, and one piece may yield at
// most 64 data bytes. Answers gather in the decoder's reply area, apart from the data, and the
// caller resets its length.
Bytes decodeAll(Decoder &d, const Bytes &in, size_t pieceSize) {
    Bytes out;
    for (size_t i = 0; i < in.size(); i += pieceSize) {
        const size_t n = std::min(pieceSize, in.size() - i);
        uint8_t buf[64];
        const size_t got = decode(d, in.data() + i, n, buf);
        out.insert(out.end(), buf, buf + got);
    }
    return out;
}

struct DataCase {
    const char *name;
    Bytes data;  // as on the serial line
    Bytes wire;  // as in the Telnet stream
};

// Only FFh is doubled. In the fifth case FBh, FDh and F0h pass as they are, though after a single
// FFh they would be read as commands.
const DataCase kDataCases[] = {
    {"plain", {0x01, 0x2B, 0x21, 0x03}, {0x01, 0x2B, 0x21, 0x03}},
    {"one FFh", {0xFF}, {0xFF, 0xFF}},
    {"FFh inside", {0x41, 0xFF, 0x42}, {0x41, 0xFF, 0xFF, 0x42}},
    {"FFh pair", {0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
    {"FFh then command bytes", {0xFF, 0xFB, 0xFD, 0xF0}, {0xFF, 0xFF, 0xFB, 0xFD, 0xF0}},
    {"empty", {}, {}},
};

class DataBytes : public ::testing::TestWithParam<DataCase> {};

TEST_P(DataBytes, EscapedOutAndUnescapedIn) {
    const DataCase &c = GetParam();
    // Escaping at worst doubles the data, so the longest case, four bytes, needs 8 at most.
    uint8_t out[32];
    const size_t n = escape(c.data.data(), c.data.size(), out);
    EXPECT_EQ(Bytes(out, out + n), c.wire);
    // Pieces of one part every FFh pair, and pieces of two cut 41 FF FF 42 in its middle. The
    // decoder must remember the first FFh until the next call.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{64}}) {
        Decoder d;
        EXPECT_EQ(decodeAll(d, c.wire, piece), c.data) << "pieces of " << piece;
        // A doubled FFh is data, not a command, so it must not provoke an answer.
        EXPECT_EQ(d.replyLen, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Telnet, DataBytes, ::testing::ValuesIn(kDataCases),
                         [](const ::testing::TestParamInfo<DataCase> &i) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "FFh inside" becomes "FFh_inside". Names must still differ after
                             // the replacement.
                             std::string s = i.param.name;
                             for (char &ch : s)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return s;
                         });

TEST(TelnetNegotiation, AnswersOnlyChangesAndRefusesWhatItDoesNotDo) {
    Decoder d;
    uint8_t offers[16];
    // Must run before the steps: it records what was offered, which is why the server's later DO
    // for binary counts as agreement and gets no reply.
    const size_t n = openingOffers(d, offers);
    EXPECT_EQ(Bytes(offers, offers + n), (Bytes{kIac, kWill, 0, kIac, kDo, 0, kIac, kWill, 3, kIac, kDo, 3, kIac, kWill, 44}));

    struct Step {
        Bytes in;
        Bytes reply;
    };
    // The order is part of the test, since each step starts from the state the previous one left.
    // Binary, for instance, is switched off by WONT and then accepted again on WILL.
    const Step steps[] = {
        {{kIac, kDo, kOptBinary}, {}},                       // agreed already: no answer
        {{kIac, kDo, kOptComPort}, {}},
        {{kIac, kWill, kOptEcho}, {kIac, kDont, kOptEcho}},  // echo would come back as data
        {{kIac, kWill, kOptEcho}, {}},                       // refused once is enough
        {{kIac, kDo, 24}, {kIac, kWont, 24}},                // terminal type: not ours
        {{kIac, kDont, kOptSga}, {kIac, kWont, kOptSga}},
        {{kIac, kDont, kOptSga}, {}},
        {{kIac, kWont, kOptBinary}, {kIac, kDont, kOptBinary}},
        {{kIac, kWill, kOptBinary}, {kIac, kDo, kOptBinary}},
        {{kIac, 241 /* NOP */, kIac, 249 /* GA */}, {}},
    };
    for (const Step &s : steps) {
        uint8_t out[16];
        EXPECT_EQ(decode(d, s.in.data(), s.in.size(), out), 0u);
        EXPECT_EQ(Bytes(d.reply, d.reply + d.replyLen), s.reply);
        // Cleared by hand, or the next comparison would also see the answer to this step.
        d.replyLen = 0;
    }
}

TEST(TelnetComPort, CommandsAndTheServersAnswers) {
    uint8_t out[16];
    const uint8_t baud[4] = {0x00, 0x01, 0xC2, 0x00};  // 115200
    // The call fills the buffer and returns its length before the vector is built, so the range
    // holds the finished command.
    EXPECT_EQ(Bytes(out, out + comPortCommand(kSetBaudrate, baud, 4, out)),
              (Bytes{kIac, kSb, 44, 1, 0x00, 0x01, 0xC2, 0x00, kIac, kSe}));
    const uint8_t ff[4] = {0x00, 0x00, 0x00, 0xFF};  // an FFh in a value is doubled too
    EXPECT_EQ(Bytes(out, out + comPortCommand(kSetBaudrate, ff, 4, out)),
              (Bytes{kIac, kSb, 44, 1, 0, 0, 0, 0xFF, 0xFF, kIac, kSe}));

    // Answers and notifications between data bytes, the data untouched.
    Decoder d;
    // An answer's code is the command's plus 100, so 101 answers command 1. The baud rate comes
    // twice, and the later value, 255, must replace 57600.
    const Bytes in = {'A', kIac, kSb, 44, 101, 0x00, 0x00, 0xE1, 0x00, kIac, kSe,   // 57600
                      'B', kIac, kSb, 44, 102, 8, kIac, kSe,
                      kIac, kSb, 44, 103, 1, kIac, kSe,
                      kIac, kSb, 44, 104, 1, kIac, kSe,
                      kIac, kSb, 44, 106, 0x60, kIac, kSe,                          // line state
                      kIac, kSb, 44, 107, 0xB0, kIac, kSe,                          // modem state
                      kIac, kSb, 44, 108, kIac, kSe,                                // flow suspended
                      kIac, kSb, 24, 1, 2, 3, kIac, kSe,                            // another option's
                      kIac, kSb, 44, 101, 0, 0, 0, 0xFF, 0xFF, kIac, kSe,           // 255, FFh doubled
                      'C'};
    for (size_t piece : {size_t{1}, size_t{3}, in.size()}) {
        // A fresh decoder for each piece size, or values left by the previous pass would satisfy
        // the checks below.
        d = Decoder{};
        EXPECT_EQ(decodeAll(d, in, piece), (Bytes{'A', 'B', 'C'}));
        EXPECT_EQ(d.baud, 255u);
        EXPECT_EQ(d.dataSize, 8);
        EXPECT_EQ(d.parity, kParityNone);
        EXPECT_EQ(d.stopSize, kStop1);
        EXPECT_EQ(d.lineState, 0x60);
        EXPECT_EQ(d.modemState, 0xB0);
        EXPECT_TRUE(d.flowSuspended);
        // Bit n stands for code 100 + n. Bit 5 is missing because no 105 is in the stream, and the
        // subnegotiation of option 24 leaves no mark.
        EXPECT_EQ(d.answered, (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 6) | (1u << 7) | (1u << 8));
    }

    // A subnegotiation longer than the buffer, or one never closed, is let go.
    d = Decoder{};
    Bytes longSub = {kIac, kSb, 44, 101};
    longSub.insert(longSub.end(), 100, 0x11);
    // After the overlong one is closed, X is data again. The second has no end: the WILL that
    // interrupts it drops it, is answered itself, and Y follows as data.
    longSub.insert(longSub.end(), {kIac, kSe, 'X', kIac, kSb, 44, 102, 7, kIac, kWill, kOptEcho, 'Y'});
    EXPECT_EQ(decodeAll(d, longSub, 7), (Bytes{'X', 'Y'}));
    // Zeros show that neither abandoned subnegotiation was applied in part: not the 11h bytes as a
    // baud rate, nor the 7 as a data size.
    EXPECT_EQ(d.baud, 0u);
    EXPECT_EQ(d.dataSize, 0);
    EXPECT_EQ(Bytes(d.reply, d.reply + d.replyLen), (Bytes{kIac, kDont, kOptEcho}));
}

}  // namespace
