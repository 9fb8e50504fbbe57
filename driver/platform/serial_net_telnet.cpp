// SPDX-License-Identifier: MIT
#include "platform/serial_net_telnet.h"

namespace fp::platform::telnet {

namespace {

// Implements the client's side of Telnet as a byte-level state machine plus two encoders. decode()
// splits the server's stream: plain data goes to the caller's buffer, option requests go through
// negotiate(), which queues answers in d.reply, and finished subnegotiations update the reported
// line values in the Decoder. All state lives in that Decoder, so a sequence cut between two calls
// resumes where it stopped. openingOffers() marks its options as on, so a server's agreement draws
// no further answer. escape() and comPortCommand() build outgoing bytes and keep no state.
bool bit(const uint8_t (&set)[32], uint8_t opt) { return set[opt >> 3] & (1u << (opt & 7)); }
// Option 44 lands in byte 44 >> 3 = 5, bit 44 & 7 = 4; 32 bytes cover all 256 option codes.
void setBit(uint8_t (&set)[32], uint8_t opt, bool on) {
    if (on) set[opt >> 3] = static_cast<uint8_t>(set[opt >> 3] | (1u << (opt & 7)));
    else set[opt >> 3] = static_cast<uint8_t>(set[opt >> 3] & ~(1u << (opt & 7)));
}

// Options we take on ourselves (WILL) and accept from the server (DO).
// Echo is refused: whatever the server echoed would reach the parser.
bool weSupport(uint8_t opt) { return opt == kOptBinary || opt == kOptSga || opt == kOptComPort; }
// The COM-port option is missing here: we offer it ourselves, and a server's WILL for it gets
// DONT.
bool theySupport(uint8_t opt) { return opt == kOptBinary || opt == kOptSga; }

void answer(Decoder &d, uint8_t verb, uint8_t opt) {
    // The 96-byte buffer holds exactly 32 answers of three bytes. replyLen is never reset here;
    // emptying the buffer is left to the caller.
    if (d.replyLen + 3 > sizeof d.reply) return;  // a flood of requests: the rest go unanswered
    d.reply[d.replyLen++] = kIac;
    d.reply[d.replyLen++] = verb;
    d.reply[d.replyLen++] = opt;
}

// Answers only on a change of state, so that two peers never echo each
// other's requests forever (RFC 854's loop rule).
void negotiate(Decoder &d, uint8_t verb, uint8_t opt) {
    switch (verb) {
        case kDo:
            if (weSupport(opt)) {
                if (!bit(d.local, opt)) answer(d, kWill, opt);
                setBit(d.local, opt, true);
            } else if (!bit(d.refusedLocal, opt)) {
                // Remembers the refusal, so a repeated DO for the same option draws no second
                // WONT.
                setBit(d.refusedLocal, opt, true);
                answer(d, kWont, opt);
            }
            break;
        case kDont:
            // The bit must be tested before it is cleared: only an option that was on is
            // acknowledged.
            if (bit(d.local, opt)) answer(d, kWont, opt);
            setBit(d.local, opt, false);
            break;
        case kWill:
            if (theySupport(opt)) {
                if (!bit(d.remote, opt)) answer(d, kDo, opt);
                setBit(d.remote, opt, true);
            } else if (!bit(d.refusedRemote, opt)) {
                setBit(d.refusedRemote, opt, true);
                answer(d, kDont, opt);
            }
            break;
        case kWont:
            if (bit(d.remote, opt)) answer(d, kDont, opt);
            setBit(d.remote, opt, false);
            break;
        default:
            break;
    }
}

// Most significant byte first: 00 01 C2 00 gives 115200.
uint32_t bigEndian(const uint8_t *p, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// A finished subnegotiation. Only the COM-port option's server side means
// anything to us; the rest is read and let go.
void subnegotiation(Decoder &d) {
    // The length check also keeps the subtraction for n from wrapping below zero.
    if (d.subOverflow || d.subLen < 2 || d.sub[0] != kOptComPort) return;
    const uint8_t cmd = d.sub[1];
    const uint8_t *v = d.sub + 2;
    const size_t n = d.subLen - 2u;
    // Lets through 101 to 112, so c is 1 to 12 and the shift into answered stays within its 32
    // bits.
    if (cmd <= kServerOffset || cmd > kServerOffset + kPurgeData) return;
    const uint8_t c = static_cast<uint8_t>(cmd - kServerOffset);
    switch (c) {
        case kSetBaudrate:
            if (n >= 4) d.baud = bigEndian(v, 4);
            break;
        case kSetDatasize: if (n >= 1) d.dataSize = v[0]; break;
        case kSetParity: if (n >= 1) d.parity = v[0]; break;
        case kSetStopsize: if (n >= 1) d.stopSize = v[0]; break;
        case kSetControl: if (n >= 1) d.control = v[0]; break;
        case kNotifyLinestate: if (n >= 1) d.lineState = v[0]; break;
        case kNotifyModemstate: if (n >= 1) d.modemState = v[0]; break;
        case kFlowSuspend: d.flowSuspended = true; break;
        case kFlowResume: d.flowSuspended = false; break;
        default: break;
    }
    d.answered |= 1u << c;
}

void subByte(Decoder &d, uint8_t b) {
    // Bytes past the 40th are dropped but flagged, so a truncated subnegotiation is ignored whole
    // rather than half read.
    if (d.subLen < sizeof d.sub) d.sub[d.subLen++] = b;
    else d.subOverflow = true;
}

}  // namespace

size_t openingOffers(Decoder &d, uint8_t *out) {
    size_t n = 0;
    auto offer = [&](uint8_t verb, uint8_t opt) {
        out[n++] = kIac;
        out[n++] = verb;
        out[n++] = opt;
        setBit(verb == kWill ? d.local : d.remote, opt, true);
    };
    offer(kWill, kOptBinary);
    offer(kDo, kOptBinary);
    offer(kWill, kOptSga);
    offer(kDo, kOptSga);
    offer(kWill, kOptComPort);
    return n;
}

// Each input byte yields at most one output byte, which is why n bytes of room suffice.
size_t decode(Decoder &d, const uint8_t *in, size_t n, uint8_t *out) {
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = in[i];
        switch (d.state) {
            case Decoder::State::Data:
                if (b == kIac) d.state = Decoder::State::Iac;
                else out[o++] = b;
                break;
            case Decoder::State::Iac:
                if (b == kIac) {  // a doubled FFh is one data byte
                    out[o++] = b;
                    d.state = Decoder::State::Data;
                } else if (b >= kWill && b <= kDont) {
                    d.verb = b;
                    d.state = Decoder::State::Verb;
                } else if (b == kSb) {
                    d.subLen = 0;
                    d.subOverflow = false;
                    d.state = Decoder::State::Sub;
                } else {  // NOP, GA, AYT, a stray SE...: nothing to do
                    d.state = Decoder::State::Data;
                }
                break;
            case Decoder::State::Verb:
                d.heardTelnet = true;
                negotiate(d, d.verb, b);
                d.state = Decoder::State::Data;
                break;
            case Decoder::State::Sub:
                if (b == kIac) d.state = Decoder::State::SubIac;
                else subByte(d, b);
                break;
            case Decoder::State::SubIac:
                if (b == kIac) {
                    subByte(d, b);
                    d.state = Decoder::State::Sub;
                } else if (b == kSe) {
                    d.heardTelnet = true;
                    subnegotiation(d);
                    d.state = Decoder::State::Data;
                } else {
                    // An unterminated subnegotiation: drop it and take this
                    // byte as the command after IAC.
                    d.state = Decoder::State::Iac;
                    // Steps back so the loop reads this byte again in the Iac state. At i = 0 the
                    // unsigned index wraps and the loop's ++i brings it back to 0.
                    --i;
                }
                break;
        }
    }
    return o;
}

size_t escape(const uint8_t *in, size_t n, uint8_t *out) {
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        out[o++] = in[i];
        if (in[i] == kIac) out[o++] = kIac;
    }
    return o;
}

size_t comPortCommand(uint8_t command, const uint8_t *value, size_t n, uint8_t *out) {
    size_t o = 0;
    out[o++] = kIac;
    out[o++] = kSb;
    out[o++] = kOptComPort;
    out[o++] = command;
    // Only the value is escaped; the framing FFh bytes must stay single. Command 1 with 9600 gives
    // FF FA 2C 01 00 00 25 80 FF F0.
    o += escape(value, n, out + o);
    out[o++] = kIac;
    out[o++] = kSe;
    return o;
}

}  // namespace fp::platform::telnet
