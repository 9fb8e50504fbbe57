/* SPDX-License-Identifier: MIT */
// Telnet with the COM-port control option (RFC 854, RFC 2217), the client's
// side, as far as a serial line behind a network server needs it: binary
// both ways, FFh doubled in the data, option negotiation answered, the
// server's answers and notifications taken in. No allocation, fixed buffers;
// every byte stream from the server is acceptable input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fp::platform::telnet {

constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr uint8_t kOptBinary = 0, kOptEcho = 1, kOptSga = 3, kOptComPort = 44;

// COM-PORT-OPTION commands from the client; the server answers each with
// the same command plus 100.
enum : uint8_t {
    kSetBaudrate = 1,
    kSetDatasize = 2,
    kSetParity = 3,
    kSetStopsize = 4,
    kSetControl = 5,
    kNotifyLinestate = 6,
    kNotifyModemstate = 7,
    kFlowSuspend = 8,
    kFlowResume = 9,
    kSetLinestateMask = 10,
    kSetModemstateMask = 11,
    kPurgeData = 12,
    kServerOffset = 100,
};

// Values of SET-PARITY, SET-STOPSIZE, SET-CONTROL and PURGE-DATA.
enum : uint8_t { kParityNone = 1, kParityOdd = 2, kParityEven = 3, kParityMark = 4, kParitySpace = 5 };
enum : uint8_t { kStop1 = 1, kStop2 = 2, kStop15 = 3 };
enum : uint8_t { kControlNone = 1 };
enum : uint8_t { kPurgeRx = 1, kPurgeTx = 2, kPurgeBoth = 3 };

struct Decoder {
    enum class State : uint8_t { Data, Iac, Verb, Sub, SubIac };
    State state = State::Data;
    uint8_t verb = 0;

    // The subnegotiation being read: option, then its bytes (FFh undoubled).
    uint8_t sub[40] = {};
    uint8_t subLen = 0;
    bool subOverflow = false;

    // Options in force (or asked for): ours and the server's. One bit each.
    uint8_t local[32] = {};
    uint8_t remote[32] = {};
    uint8_t refusedLocal[32] = {};
    uint8_t refusedRemote[32] = {};

    // What the server reported: its answers to our commands (bit n set once
    // command n was answered) and its notifications.
    uint32_t answered = 0;
    uint32_t baud = 0;
    uint8_t dataSize = 0, parity = 0, stopSize = 0, control = 0;
    uint8_t lineState = 0, modemState = 0;
    bool flowSuspended = false;

    // The server has sent a Telnet command (a negotiation or a
    // subnegotiation): it speaks Telnet, not just raw bytes.
    bool heardTelnet = false;

    // Negotiation answers waiting to be sent to the server.
    uint8_t reply[96] = {};
    size_t replyLen = 0;
};

// The offers a client opens with: binary and suppress-go-ahead both ways,
// and the COM-port option. Marks them as asked for in <d>. Returns the
// bytes written to out (at least 15 bytes of room).
size_t openingOffers(Decoder &d, uint8_t *out);

// Takes <n> bytes from the server; the data among them go to <out> (room
// for n bytes), negotiation answers to d.reply. Returns the data count.
size_t decode(Decoder &d, const uint8_t *in, size_t n, uint8_t *out);

// Data for the server: every FFh doubled. <out> holds 2 * n bytes.
size_t escape(const uint8_t *in, size_t n, uint8_t *out);

// IAC SB COM-PORT-OPTION <command> <value> IAC SE, FFh in the value doubled.
// <out> holds 6 + 2 * n bytes.
size_t comPortCommand(uint8_t command, const uint8_t *value, size_t n, uint8_t *out);

}  // namespace fp::platform::telnet
