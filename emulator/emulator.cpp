// SPDX-License-Identifier: MIT
// Framing, resends and fault injection around the printer model.
//
// What a fault does to the command it hits:
//   nak, silence, garbage, port-gone  the request never got through: the
//                                     command is not carried out;
//   bad-checksum, early-etx           the printer carried it out and its
//                                     reply was spoiled on the way back; a
//                                     resend with the same SEQ gets the
//                                     reply again without a second effect;
//   busy, split, late                 carried out, the reply comes slowly;
//   flood                             not carried out: 16h bytes without end
//                                     keep the host waiting;
//   error-bits                        with an error bit among the chosen
//                                     ones the printer refused the command
//                                     (no effect); state bits alone are
//                                     added to a normal reply.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "emulator.h"
#include "printer_model.h"
#include "fpwire.h"

namespace fpemu {
namespace {

using fp::wire::kEtx, fp::wire::kNak, fp::wire::kPst, fp::wire::kSep, fp::wire::kSoh, fp::wire::kSyn;
// The most data replyFrame puts into one reply; longer data is cut to this length, not refused.
constexpr size_t kReplyDataMax = 95;

// Sums the bytes from <from> up to but not including <to> and appends the digits at the end of the
// frame, so the frame must be complete up to its checksum when this is called.
void putChecksum(std::vector<uint8_t> &frame, size_t from, size_t to) {
    uint32_t sum = 0;
    for (size_t i = from; i < to; ++i) sum += frame[i];
    uint8_t digits[fp::wire::kChecksumDigits];
    fp::wire::putChecksumDigits(sum, digits);
    frame.insert(frame.end(), digits, digits + fp::wire::kChecksumDigits);
}

// The command code is echoed in the reply's header, where one of these three values could be taken
// for the start or end of a frame or for a refusal.
uint8_t safeHeaderByte(uint8_t b) { return (b == kSoh || b == kEtx || b == kNak) ? '?' : b; }

int64_t systemEpochMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Holds what outlives one call of feed. A request passes from handle through pickFault to
// intercept, which may answer in the printer's place; otherwise carryOut runs it, or repeats the
// stored outcome, and send shapes the reply.
struct Emulator::Impl {
    PrinterState state;
    std::vector<Request> history;
    std::vector<FaultRule> rules;
    // Requests seen so far by command code, the current one included. Resends and requests lost to
    // a fault count as well.
    std::map<int, int> seenPerCode;
    int seenAll = 0;
    bool randomOn = false;
    double randomRate = 0;
    // The fixed seed makes runs repeatable until setRandomFaults sets another. Fault choice and
    // noise bytes draw from this one generator, so a garbage fault also shifts the choices after
    // it.
    std::mt19937 rng{20060418u};
    // Bytes received but not yet used up: between calls, at most the start of an unfinished frame.
    std::vector<uint8_t> rx;
    // Once set, feed gives no output and drops what comes in.
    bool gone = false;
    // Not zero while a flood is on; the next bytes from the host set it back to 0.
    uint32_t floodMs = 0;
    bool keepHistory = true;
    std::function<void(const Request &)> requestObserver;
    std::function<int64_t()> clock = systemEpochMs;
    std::function<void(const CarriedOut &)> observer;
    // The last request carried out and what it got, for resends.
    int lastCmd = -1;
    std::string lastData;
    // Includes the error bits a fault added, so a resend gets the same refusal again.
    Outcome lastOutcome;

    std::optional<FaultRule> pickFault(int cmd);
    void record(int cmd, const std::string &data, bool applied);
    // One well-formed request frame: the fault it meets, the command carried
    // out (or not), the reply planned in <out>.
    void handle(uint8_t seq, uint8_t cmd, const std::string &data, std::vector<Chunk> &out);
    // A fault that keeps the request from the printer answers in its place;
    // false when the request goes through.
    bool intercept(const FaultRule &fault, int cmd, const std::string &data, std::vector<Chunk> &out);
    Chunk noise(uint32_t size);
    // The command carried out once (a resend gets the stored outcome), with
    // the fault's error bits among the outcome's.
    Outcome carryOut(uint8_t seq, int cmd, const std::string &data, const FaultRule *fault);
    Outcome execute(int cmd, const std::string &data);
    void send(std::vector<uint8_t> frame, const FaultRule *fault, std::vector<Chunk> &out);
};

void Emulator::Impl::record(int cmd, const std::string &data, bool applied) {
    // <applied> is false for requests a fault kept away, for resends and for commands the printer
    // refused. The observer is called before the request is moved into the history, and also when
    // no history is kept.
    Request q{cmd, data, applied};
    if (requestObserver) requestObserver(q);
    if (keepHistory) history.push_back(std::move(q));
}

std::optional<FaultRule> Emulator::Impl::pickFault(int cmd) {
    // Rules are tried in the order they were added and the first match wins; random faults get
    // their turn only when none matches.
    for (const FaultRule &r : rules) {
        if (r.cmd != -1 && r.cmd != cmd) continue;
        // A rule for any command counts all requests, a rule for one command only those with its
        // code. handle has already counted the present request, so occurrence 1 means the first;
        // occurrence 0 matches whatever the count.
        int seen = r.cmd == -1 ? seenAll : seenPerCode[cmd];
        if (r.occurrence == 0 || r.occurrence == seen) return r;
    }
    // randomOn is tested first, so nothing is drawn from the generator while random faults are
    // off. A fault is due when a draw from 0 up to 1 falls below the rate.
    if (!randomOn || std::uniform_real_distribution<double>(0, 1)(rng) >= randomRate) return std::nullopt;
    // Any kind but port-gone, with parameters a patient host survives.
    static const FaultKind kinds[] = {FaultKind::Nak,   FaultKind::Silence, FaultKind::BadChecksum,
                                      FaultKind::EarlyEtx, FaultKind::Busy, FaultKind::Split,
                                      FaultKind::Late,  FaultKind::ErrorBits, FaultKind::Garbage};
    static const uint32_t errorChoices[] = {0x01, 0x08, 0x10, 0x20, 0x200, 0x10000};
    // The bound 8 is the last index of the nine kinds above and has to move with that list, as the
    // 5 below has to with errorChoices.
    FaultRule f{kinds[std::uniform_int_distribution<int>(0, 8)(rng)], cmd, 0, 0};
    switch (f.kind) {
    case FaultKind::Busy: f.param = std::uniform_int_distribution<uint32_t>(1, 5)(rng); break;
    case FaultKind::Split: f.param = std::uniform_int_distribution<uint32_t>(10, 300)(rng); break;
    case FaultKind::Late: f.param = std::uniform_int_distribution<uint32_t>(50, 2000)(rng); break;
    case FaultKind::Garbage: f.param = std::uniform_int_distribution<uint32_t>(1, 40)(rng); break;
    case FaultKind::ErrorBits:
        // kErrGeneral goes along with whichever bit was drawn, so the parameter is not zero.
        f.param = errorChoices[std::uniform_int_distribution<int>(0, 5)(rng)] | kErrGeneral;
        break;
    default: break;
    }
    return f;
}

void Emulator::Impl::handle(uint8_t seq, uint8_t cmd, const std::string &data, std::vector<Chunk> &out) {
    // Both counters go up before pickFault reads them; the other way round, occurrence 1 would hit
    // the second request.
    seenAll += 1;
    seenPerCode[cmd] += 1;
    std::optional<FaultRule> fault = pickFault(cmd);
    if (fault) {
        // Rules added in code skip the parser's bounds; hold them here as well.
        if (const uint32_t limit = faultParamLimit(fault->kind); limit != 0 && fault->param > limit)
            fault->param = limit;
        // A request stopped here leaves lastSeq and the stored outcome alone, so when the host
        // repeats it, it is carried out as a new command.
        if (intercept(*fault, cmd, data, out)) return;
    }
    const Outcome outcome = carryOut(seq, cmd, data, fault ? &*fault : nullptr);
    // The status is taken from the state after the command. A resend therefore gets its old data
    // and errors with the printer's present state.
    std::vector<uint8_t> frame = Emulator::replyFrame(seq, cmd, outcome.data, stateStatus(state, outcome.errors));
    send(std::move(frame), fault ? &*fault : nullptr, out);
}

bool Emulator::Impl::intercept(const FaultRule &fault, int cmd, const std::string &data, std::vector<Chunk> &out) {
    switch (fault.kind) {
    case FaultKind::Nak:
        out.push_back({0, {kNak}});
        break;
    case FaultKind::Silence:
        break;
    case FaultKind::Flood:
        // Nothing is sent from here: the interval is only noted, and floodIntervalMs hands it out.
        // Without a parameter it is 60 ms.
        floodMs = fault.param ? fault.param : 60;
        break;
    case FaultKind::PortGone:
        gone = true;
        // feed is still working through this buffer when it is cleared, and has to return without
        // touching it again once gone is set.
        rx.clear();
        break;
    case FaultKind::Garbage:
        out.push_back(noise(fault.param ? fault.param : 16));
        break;
    default:
        // Leaves before the record below, since carryOut will record this request itself;
        // otherwise it would appear twice.
        return false;
    }
    record(cmd, data, false);
    return true;
}

Chunk Emulator::Impl::noise(uint32_t size) {
    Chunk noise;
    std::uniform_int_distribution<int> byte(0, 255);
    // A byte that could pass for a frame start, a frame end or a refusal is thrown away and drawn
    // again, so the noise still reaches exactly <size> bytes.
    while (noise.bytes.size() < size) {
        uint8_t b = static_cast<uint8_t>(byte(rng));
        if (b != kSoh && b != kEtx && b != kNak) noise.bytes.push_back(b);
    }
    return noise;
}

Outcome Emulator::Impl::carryOut(uint8_t seq, int cmd, const std::string &data, const FaultRule *fault) {
    const bool errorBits = fault && fault->kind == FaultKind::ErrorBits;
    // Sequence number, command and data must all match the last request. The same number with
    // other data is a new command and is carried out.
    const bool resend = state.lastSeq == seq && lastCmd == cmd && lastData == data;
    Outcome outcome;
    if (resend) {
        outcome = lastOutcome;
        // The reply repeats, the effect does not, so the history shows the resend as not carried
        // out.
        outcome.applied = false;
    } else if (errorBits && (fault->param & kErrorBitsMask) != 0) {
        // The printer's state stays untouched; the error bits themselves are added below.
        outcome = Outcome{std::string(), 0, false};  // refused by the fault
    } else {
        outcome = execute(cmd, data);
    }
    record(cmd, data, outcome.applied);
    // Done before the outcome is stored, so a later resend repeats these bits. When this request
    // is itself a resend, they go into this one reply only.
    if (errorBits) outcome.errors |= fault->param ? fault->param : kErrGeneral;
    if (!resend) {
        state.lastSeq = seq;
        lastCmd = cmd;
        lastData = data;
        // Only data, errors and the applied flag are kept. Sale and payment are left out, because
        // a resend is not passed to the observer.
        lastOutcome = Outcome{outcome.data, outcome.errors, outcome.applied};
    }
    return outcome;
}

Outcome Emulator::Impl::execute(int cmd, const std::string &data) {
    // The clock source gives milliseconds since the epoch, while the model works in seconds of the
    // host's calendar.
    const int64_t hostNow = hostCalendarSeconds(clock());
    if (!observer) return executeCommand(state, hostNow, cmd, data);
    // The copy is paid only when someone watches.
    const PrinterState before = state;
    Outcome outcome = executeCommand(state, hostNow, cmd, data);
    // Only commands that took effect are reported. The time uses the offset as it is after the
    // command, so setting the clock is reported with the new time. The sale and payment pointers
    // lead into the local outcome, so an observer must not keep them after it returns.
    if (outcome.applied)
        observer(CarriedOut{cmd, data, outcome.data, before, state, hostNow + state.clockOffsetSeconds,
                            outcome.sale ? &*outcome.sale : nullptr, outcome.payment ? &*outcome.payment : nullptr});
    return outcome;
}

// The reply on its way back, as the fault that hit it (if any) shapes it.
void Emulator::Impl::send(std::vector<uint8_t> frame, const FaultRule *fault, std::vector<Chunk> &out) {
    if (!fault) {
        out.push_back({0, std::move(frame)});
        return;
    }
    switch (fault->kind) {
    case FaultKind::BadChecksum:
        // The frame ends with the checksum digits and ETX, so size - 2 is the lowest digit.
        frame[frame.size() - 2] ^= 0x01;  // still a digit, no longer the sum
        out.push_back({0, std::move(frame)});
        break;
    case FaultKind::EarlyEtx:
        // Takes off ETX and the last two of the four digits.
        frame.resize(frame.size() - 3);
        frame.push_back(kEtx);  // two digits, then the end
        out.push_back({0, std::move(frame)});
        break;
    case FaultKind::Busy: {
        uint32_t n = fault->param ? fault->param : 3;
        // With the default of 3 the delays are 0, 60 and 60 ms for the 16h bytes, then 60 ms for
        // the reply itself.
        for (uint32_t i = 0; i < n; ++i) out.push_back({i == 0 ? 0u : 60u, {kSyn}});
        out.push_back({60, std::move(frame)});
        break;
    }
    case FaultKind::Split: {
        uint64_t pause = fault->param ? fault->param : 100;
        // Cuts the frame in three nearly equal parts: a reply without data has 17 bytes, so a = 5
        // and b = 11, giving parts of 5, 6 and 6 bytes.
        size_t a = frame.size() / 3, b = 2 * frame.size() / 3;
        out.push_back({0, std::vector<uint8_t>(frame.begin(), frame.begin() + a)});
        out.push_back({pause, std::vector<uint8_t>(frame.begin() + a, frame.begin() + b)});
        out.push_back({pause, std::vector<uint8_t>(frame.begin() + b, frame.end())});
        break;
    }
    case FaultKind::Late:
        out.push_back({fault->param ? fault->param : 1000u, std::move(frame)});
        break;
    default:  // error bits: already in the frame
        out.push_back({0, std::move(frame)});
        break;
    }
}

Emulator::Emulator() : impl_(std::make_shared<Impl>()) {}

// Hands out the live state: changes made through it skip the history and the observers.
PrinterState &Emulator::state() { return impl_->state; }
// The reference shows later requests too, but references to single entries do not outlast growth
// or clearing of the list.
const std::vector<Request> &Emulator::history() const { return impl_->history; }
void Emulator::clearHistory() { impl_->history.clear(); }
void Emulator::setKeepHistory(bool keep) {
    impl_->keepHistory = keep;
    // The swap gives the memory back; clear() alone need not do so.
    if (!keep) std::vector<Request>().swap(impl_->history);
}
void Emulator::setRequestObserver(std::function<void(const Request &)> observer) {
    impl_->requestObserver = std::move(observer);
}

void Emulator::addFault(const FaultRule &rule) { impl_->rules.push_back(rule); }
// The counters of seen requests stay, so a rule added afterwards still counts its occurrences from
// the first request on. A port that is gone stays gone.
void Emulator::clearFaults() {
    impl_->rules.clear();
    impl_->randomOn = false;
}
void Emulator::setRandomFaults(uint32_t seed, double rate) {
    // Seeding again makes the same seed and the same requests meet the same faults.
    impl_->rng.seed(seed);
    impl_->randomRate = rate;
    impl_->randomOn = rate > 0;
}

bool Emulator::portGone() const { return impl_->gone; }
uint32_t Emulator::floodIntervalMs() const { return impl_->floodMs; }
// Drops the start of an unfinished frame, which would otherwise be joined to whatever arrives
// next.
void Emulator::discardPartialInput() { impl_->rx.clear(); }
bool Emulator::hasPartialInput() const { return !impl_->rx.empty(); }

void Emulator::setObserver(std::function<void(const CarriedOut &)> observer) {
    impl_->observer = std::move(observer);
}

void Emulator::setClockSource(std::function<int64_t()> epochMs) {
    // execute calls the clock without testing it, and calling an empty std::function throws, so an
    // empty source brings back the system clock.
    impl_->clock = epochMs ? std::move(epochMs) : std::function<int64_t()>(systemEpochMs);
}

std::vector<Chunk> Emulator::feed(const uint8_t *data, size_t size) {
    std::vector<Chunk> out;
    Impl &m = *impl_;
    if (m.gone) return out;
    if (size > 0) m.floodMs = 0;  // the host has given up waiting
    m.rx.insert(m.rx.end(), data, data + size);
    std::vector<uint8_t> &rx = m.rx;
    size_t at = 0;
    for (;;) {
        while (at < rx.size() && rx[at] != kSoh) ++at;  // noise between frames
        if (rx.size() - at < 2) break;
        uint8_t len = rx[at + 1];
        if (len < fp::wire::kLenOffset + 4) {  // cannot even hold SEQ and CMD
            out.push_back({0, {kNak}});
            at += 1;
            continue;
        }
        const size_t total = fp::wire::frameSize(len);
        if (rx.size() - at < total) break;
        const uint8_t *f = rx.data() + at;
        const bool shaped = f[fp::wire::pstAt(total)] == kPst && f[fp::wire::etxAt(total)] == kEtx &&
                            f[2] >= fp::wire::kFirstPrintable;
        if (!shaped) {  // a wrong LEN or a broken frame: resynchronise on the next SOH
            out.push_back({0, {kNak}});
            at += 1;
            continue;
        }
        uint32_t sum = 0;
        for (size_t i = 1; i < fp::wire::checksumAt(total); ++i) sum += f[i];
        uint32_t got = 0;
        bool digits = true;
        for (size_t k = 0; k < fp::wire::kChecksumDigits; ++k) {
            uint8_t d = f[fp::wire::checksumAt(total) + k];
            digits = digits && d >= fp::wire::kDigitOffset && d <= fp::wire::kDigitOffset + 0x0F;
            got = got * 16 + ((d - fp::wire::kDigitOffset) & 0x0F);
        }
        if (!digits || got != (sum & 0xFFFF)) {
            out.push_back({0, {kNak}});
            at += total;
            continue;
        }
        uint8_t seq = f[2], cmd = f[3];
        std::string text(reinterpret_cast<const char *>(f + fp::wire::kDataAt), total - fp::wire::kRequestOverhead);
        at += total;
        m.handle(seq, cmd, text, out);
        if (m.gone) return out;
    }
    rx.erase(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(at));
    return out;
}

std::vector<uint8_t> Emulator::replyFrame(uint8_t seq, uint8_t cmd, const std::string &data,
                                          const std::array<uint8_t, 6> &status) {
    size_t m = data.size() < kReplyDataMax ? data.size() : kReplyDataMax;
    std::vector<uint8_t> frame;
    frame.reserve(m + 17);
    frame.push_back(kSoh);
    frame.push_back(static_cast<uint8_t>(fp::wire::kEmptyReplyLen + m));
    // feed lets no such SEQ through; this covers callers that build a frame directly.
    frame.push_back(seq < fp::wire::kFirstPrintable ? fp::wire::kFirstPrintable : seq);
    frame.push_back(safeHeaderByte(cmd));
    for (size_t i = 0; i < m; ++i) {
        uint8_t b = static_cast<uint8_t>(data[i]);
        frame.push_back(b < fp::wire::kFirstPrintable ? ' ' : b);  // control bytes would break the frame
    }
    frame.push_back(kSep);
    for (uint8_t s : status) frame.push_back(s);
    frame.push_back(kPst);
    // Starts at 1 to leave out SOH. The size is taken before the digits are appended, so the sum
    // ends with PST.
    putChecksum(frame, 1, frame.size());
    frame.push_back(kEtx);
    return frame;
}

std::array<uint8_t, 6> Emulator::statusBytes(uint32_t errorWord) {
    std::array<uint8_t, 6> s{};
    fp::wire::putStatusWord(errorWord, s.data());
    return s;
}

// parseFaultRule compares with these names, so they are also the words a rule is written with.
const char *faultKindName(FaultKind kind) {
    switch (kind) {
    case FaultKind::Nak: return "nak";
    case FaultKind::Silence: return "silence";
    case FaultKind::BadChecksum: return "bad-checksum";
    case FaultKind::EarlyEtx: return "early-etx";
    case FaultKind::Busy: return "busy";
    case FaultKind::Split: return "split";
    case FaultKind::Late: return "late";
    case FaultKind::ErrorBits: return "error-bits";
    case FaultKind::Garbage: return "garbage";
    case FaultKind::PortGone: return "port-gone";
    case FaultKind::Flood: return "flood";
    }
    return "?";
}

// Used both by the parser and by handle. A result of 0 means there is no bound, not that the
// parameter must be 0.
uint32_t faultParamLimit(FaultKind kind) {
    switch (kind) {
    case FaultKind::Busy: return 10000;        // 16h bytes: ten minutes at 60 ms
    case FaultKind::Split:
    case FaultKind::Late: return 600000;       // ms: ten minutes
    case FaultKind::Garbage: return 4096;      // noise bytes
    case FaultKind::Flood: return 60000;       // ms between 16h bytes
    default: return 0;
    }
}

}  // namespace fpemu
