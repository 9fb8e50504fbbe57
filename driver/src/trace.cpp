// SPDX-License-Identifier: MIT
// The frame trace. One text line per event, each starting with the monotonic
// time in milliseconds, so that the gaps the printer leaves can be read off:
//
//   <ms> open COM1 19200 handle=5
//   <ms> begin 2025-01-31T09:15:02.117Z cmd=62 seq=21
//   <ms> fail posix flush handle=5             (a call the exchange goes on without)
//   <ms> tx 01 24 21 3E 05 30 30 39 38 03 ...  |.$!>.0098.|
//   <ms> rx 16 16                              |..| filler
//   <ms> rx 01 3C 21 3E 33 31 ...              |.<!>31...|
//   <ms> idle 1
//   <ms> stop noise                            (why a wait ended early: noise,
//                                               busy too long, cancelled)
//   <ms> end cmd=62 "name" error=0x00A04000 StFiscalNumberSet ... 312ms
//
// Each line is formatted into the thread's own buffer and written with one
// system call, under a process-wide lock so that contexts sharing a target
// never interleave within a line; nothing here allocates.
#include "trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/file.h"
#include "state.h"
#include "fpwire.h"
#include "text/codepage.h"

namespace fp::trace {

namespace {

State &st() { return ctx().Trace; }

std::mutex lineMutex;

// ---- the target ------------------------------------------------------------

// How long a write to a FIFO or device may wait for its reader.
constexpr int kStallMs = 1000;

void closeTargetNow() {
    if (st().ownTarget) platform::fileClose(st().target);
    st().target = platform::kNoFile;
    st().ownTarget = false;
    st().targetPath[0] = '\0';
    st().handler = nullptr;
    st().handlerUser = nullptr;
    st().active = false;
}

bool openTargetNow(const char *path) {
    const bool stdErr = std::strcmp(path, "-") == 0;
    platform::AppendFile file = platform::fileStdErr();
    if (!stdErr && !platform::fileOpenAppend(path, file)) return false;
    if (file.handle == platform::kNoFile) return false;
    st().sizeLimit = platform::fileSizeLimit();
    st().pipeLike = file.pipeLike;
    st().writtenBytes = file.size;
    st().target = file.handle;
    st().ownTarget = !stdErr;
    std::snprintf(st().targetPath, sizeof st().targetPath, "%s", path);
    st().active = true;
    return true;
}

// The trace file has reached its bound: it becomes <path>.1 (the one before
// is dropped) and a new one begins, so the newest part is always kept.
void rotate() {
    char path[sizeof st().targetPath], old[sizeof st().targetPath + 2];
    std::snprintf(path, sizeof path, "%s", st().targetPath);
    std::snprintf(old, sizeof old, "%s.1", path);
    platform::fileClose(st().target);
    st().target = platform::kNoFile;
    platform::fileReplace(path, old);
    st().ownTarget = false;
    if (!openTargetNow(path)) closeTargetNow();
}

// Writes the whole text or gives up on the trace: a target that fails once
// (disk full, size limit, pipe closed) is not tried again until the next
// opening of the port.
void emit(char *text, size_t size) {
    if (!st().active) return;
    if (st().handler) {
        // The line without its end, outside the lock: a slow handler holds
        // up its own context only.
        text[size - 1] = '\0';
        st().handler(st().handlerUser, text);
        return;
    }
    std::unique_lock<std::mutex> lock(lineMutex);
    if (st().sizeLimit != UINT64_MAX) {
        uint64_t now = 0;
        if (platform::fileRegularSize(st().target, now) && now + size > st().sizeLimit) {
            closeTargetNow();
            return;
        }
    }
    if (st().maxBytes && st().ownTarget && !st().pipeLike && st().writtenBytes + size > st().maxBytes) rotate();
    if (!st().active) return;
    int stalledMs = 0;
    while (size > 0) {
        const long n = platform::fileWriteSome(st().target, text, size);
        if (n == 0 && stalledMs < kStallMs) {
            // A reader that has stopped reading: wait a little, then give up
            // the trace rather than the exchange. The wait is outside the
            // lock, so that other contexts' lines are not held up by it: a
            // short line goes into a pipe whole or not at all, so nothing
            // can be written into the middle of it.
            lock.unlock();
            platform::fileWaitWritable(st().target, 50);
            stalledMs += 50;
            lock.lock();
            continue;
        }
        if (n <= 0) {
            closeTargetNow();
            return;
        }
        text += n;
        size -= static_cast<size_t>(n);
        st().writtenBytes += static_cast<uint64_t>(n);
    }
}

// ---- one line --------------------------------------------------------------

thread_local char line[1024];
static_assert(sizeof line <= platform::kWholePipeWrite, "a line must go into a pipe in one piece");
thread_local size_t used = 0;

void put(const char *s) {
    while (*s && used < sizeof line - 2) line[used++] = *s++;
}

void putf(const char *fmt, unsigned long long v) {
    char tmp[48];
    std::snprintf(tmp, sizeof tmp, fmt, v);
    put(tmp);
}

void startLine(uint64_t ms) {
    used = 0;
    putf("%8llu ", static_cast<unsigned long long>(ms));
}

void endLine() {
    line[used++] = '\n';
    emit(line, used);
    used = 0;
}

void putUtf8(char32_t cp) {
    char tmp[5];
    tmp[fp::text::encodeUtf8(cp, tmp)] = '\0';
    put(tmp);
}

// The Russian alphabet, the only letters the trace shows as they are.
bool isRussianLetter(char32_t c) { return (c >= 0x0410 && c <= 0x044F) || c == 0x0401 || c == 0x0451; }

// A wire byte as a character: ASCII as it is, the CP866 letters as Cyrillic,
// anything else (controls, box drawing, other signs) as a dot.
void putWireChar(uint8_t b) {
    if (b >= 0x20 && b < 0x7F) return putUtf8(b);
    const char32_t c = fp::text::cp866ToCodePoint(b);
    putUtf8(isRussianLetter(c) ? c : U'.');
}

// A Windows-1251 text (the command names) in UTF-8; other signs as '?'.
void putAnsiText(const char *s) {
    for (; *s; ++s) {
        const auto b = static_cast<uint8_t>(*s);
        const char32_t c = fp::text::cp1251ToCodePoint(b);
        if (b < 0x80) putUtf8(b == '"' ? '\'' : b);
        else putUtf8(isRussianLetter(c) ? c : U'?');
    }
}

// "tx"/"rx", the bytes in hex padded to a full line's width, then as text.
void putBytesLine(uint64_t ms, const char *dir, const uint8_t *b, size_t n, const char *note) {
    static const char hex[] = "0123456789ABCDEF";
    startLine(ms);
    put(dir);
    for (size_t i = 0; i < kBytesPerLine; ++i) {
        char cell[4] = {' ', ' ', ' ', '\0'};
        if (i < n) {
            cell[1] = hex[b[i] >> 4];
            cell[2] = hex[b[i] & 15];
        }
        put(cell);
    }
    put("  |");
    for (size_t i = 0; i < n; ++i) putWireChar(b[i]);
    put("|");
    if (note && *note) {
        put(" ");
        put(note);
    }
    endLine();
}

// ---- the exchange ----------------------------------------------------------

const char *const kStateNames[wire::kRxStateCount] = {"WaitSoh",   "Len",    "Seq",       "Cmd",      "Data",
                                                      "Separator", "Status", "StatusEnd", "Checksum", "Etx"};
const char *stateName(uint8_t s) { return s < wire::kRxStateCount ? kStateNames[s] : "?"; }

enum class Kind : uint8_t { Frame, Filler, Noise };


void flushRx() {
    if (st().rxCount == 0) return;
    putBytesLine(st().rxAt, "rx", st().rxBuf, st().rxCount,
                 static_cast<Kind>(st().rxKind) == Kind::Filler ? "filler" : static_cast<Kind>(st().rxKind) == Kind::Noise ? "noise" : "");
    st().rxCount = 0;
}

void flushSilence() {
    if (st().emptyReads == 0 && st().failedReads == 0) return;
    startLine(platform::clockNowMs());
    if (st().emptyReads) putf("idle %llu", static_cast<unsigned long long>(st().emptyReads));
    if (st().failedReads) putf(st().emptyReads ? " fail %llu" : "fail %llu", static_cast<unsigned long long>(st().failedReads));
    endLine();
    st().emptyReads = st().failedReads = 0;
}

void event(const char *what, const char *state, uint8_t byte) {
    startLine(platform::clockNowMs());
    put(what);
    if (state) {
        put(" in ");
        put(state);
    }
    putf(" on %02llX", byte);
    endLine();
}


}  // namespace

bool active() { return st().active; }

void configure() {
    char bound[32];
    st().maxBytes = 0;
    if (platform::envValue("FPDRIVER_TRACE_MAX", bound, sizeof bound)) {
        char *end = nullptr;
        const unsigned long long mb = std::strtoull(bound, &end, 10);
        if (end != bound && *end == '\0' && mb > 0 && mb <= 1024 * 1024) st().maxBytes = mb * 1024 * 1024;
    }
    if (st().chosen) {
        if (!st().active && st().chosenPath[0]) openTargetNow(st().chosenPath);
        return;
    }
    char path[sizeof st().targetPath];
    if (!platform::envValue("FPDRIVER_TRACE", path, sizeof path)) {
        closeTargetNow();
        return;
    }
    if (st().active && std::strcmp(path, st().targetPath) == 0) return;
    closeTargetNow();
    openTargetNow(path);
}

void portOpened(const char *name, int speed, intptr_t handle) {
    if (!st().active) return;
    char tmp[64];
    startLine(platform::clockNowMs());
    put("open ");
    // The caller's name as given, but never a line end or another control
    // inside the line.
    for (const char *c = name; *c && used < sizeof line - 2; ++c)
        line[used++] = static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F ? '?' : *c;
    std::snprintf(tmp, sizeof tmp, " %d handle=%lld", speed, static_cast<long long>(handle));
    put(tmp);
    if (handle == -1) put(" failed");
    endLine();
}

void portClosed(intptr_t handle, bool ok) {
    if (!st().active) return;
    char tmp[64];
    std::snprintf(tmp, sizeof tmp, "close handle=%lld%s", static_cast<long long>(handle), ok ? "" : " failed");
    startLine(platform::clockNowMs());
    put(tmp);
    endLine();
    closeTargetNow();
}

void release() { closeTargetNow(); }

bool openChosen() { return openTargetNow(st().chosenPath); }

void failure(const char *backend, const char *operation, intptr_t handle) {
    if (!st().active) return;
    flushRx();
    flushSilence();
    char tmp[96];
    std::snprintf(tmp, sizeof tmp, "fail %s %s handle=%lld", backend, operation, static_cast<long long>(handle));
    startLine(platform::clockNowMs());
    put(tmp);
    endLine();
}

void begin(int32_t cmd, const uint8_t *frame, size_t size) {
    st().exchangeStart = platform::clockNowMs();
    st().rxCount = 0;
    st().emptyReads = st().failedReads = 0;

    // Wall-clock time once per exchange, in UTC so that traces from
    // machines in different zones line up.
    const auto wall = std::chrono::system_clock::now().time_since_epoch();
    const long long wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(wall).count();
    const std::time_t now = static_cast<std::time_t>(wallMs / 1000);
    std::tm utc{};
    platform::clockUtc(now, utc);
    char tmp[96];
    std::snprintf(tmp, sizeof tmp, "begin %04d-%02d-%02dT%02d:%02d:%02d.%03dZ cmd=%d seq=%02X",
                  utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(wallMs % 1000), static_cast<int>(cmd),
                  size > 2 ? frame[2] : 0);
    startLine(st().exchangeStart);
    put(tmp);
    endLine();
}

void sent(const uint8_t *frame, size_t size, bool ok) {
    const uint64_t at = platform::clockNowMs();
    for (size_t i = 0; i < size; i += kBytesPerLine) {
        const size_t n = size - i < kBytesPerLine ? size - i : kBytesPerLine;
        putBytesLine(at, "tx", frame + i, n, !ok && i + n >= size ? "write failed" : "");
    }
}

void byteIn(uint8_t byte, uint8_t before, uint8_t after) {
    if (!st().active) return;
    flushSilence();
    const uint64_t now = platform::clockNowMs();
    const bool inFrame = before != 0;

    // A 01h inside a frame throws the frame away before it starts the next.
    if (byte == wire::kSoh && inFrame) {
        flushRx();
        event("restart", stateName(before), byte);
    }
    Kind kind = Kind::Frame;
    if (!inFrame && byte != wire::kSoh && byte != wire::kEtx && byte != wire::kNak)
        kind = byte == wire::kSyn ? Kind::Filler : Kind::Noise;
    if (st().rxCount && (kind != static_cast<Kind>(st().rxKind) || st().rxCount == kBytesPerLine)) flushRx();
    if (st().rxCount == 0) {
        st().rxAt = now;
        st().rxKind = static_cast<uint8_t>(kind);
    }
    st().rxBuf[st().rxCount++] = byte;

    if (byte == wire::kNak) {
        flushRx();
        event("nak", nullptr, byte);
    } else if (byte == wire::kEtx) {
        flushRx();
        if (before != static_cast<uint8_t>(wire::RxState::Etx)) event("cut", stateName(before), byte);
    } else if (inFrame && after == 0 && byte != wire::kSoh) {
        flushRx();
        event("drop", stateName(before), byte);
    }
}

void noByte(bool failed) {
    if (!st().active) return;
    flushRx();
    if (failed) ++st().failedReads;
    else ++st().emptyReads;
}

void stopped(WaitEnd why) {
    if (!st().active) return;
    const char *text = why == WaitEnd::Noise       ? "noise"
                       : why == WaitEnd::Busy      ? "busy too long"
                       : why == WaitEnd::Cancelled ? "cancelled"
                                                   : nullptr;
    if (!text) return;
    flushRx();
    flushSilence();
    startLine(platform::clockNowMs());
    put("stop ");
    put(text);
    endLine();
}

void end(const RetData &r) {
    if (!st().active) return;
    flushRx();
    flushSilence();
    const uint64_t now = platform::clockNowMs();
    startLine(now);
    char tmp[32];
    std::snprintf(tmp, sizeof tmp, "end cmd=%d \"", static_cast<int>(r.CmdCode));
    put(tmp);
    putAnsiText(r.CmdName ? r.CmdName : "");
    putf("\" error=0x%08llX", r.ErrorWord);
    if (r.ErrorWord == 0) put(" -");
    for (const wire::BitName &b : wire::kBitNames)
        if (r.ErrorWord & b.bit) {
            put(" ");
            put(b.name);
        }
    putf(" %llums", now - st().exchangeStart);
    endLine();
}

}  // namespace fp::trace

using namespace fp;

extern "C" FPEXPORT int FPAPI FPSetTraceFile(const char *path) {
    trace::State &t = ctx().Trace;
    t.chosen = true;
    trace::release();
    t.chosenPath[0] = '\0';
    if (!path) return 1;
    if (std::snprintf(t.chosenPath, sizeof t.chosenPath, "%s", path) >= static_cast<int>(sizeof t.chosenPath)) {
        t.chosenPath[0] = '\0';
        return 0;
    }
    return trace::openChosen() ? 1 : 0;
}

extern "C" FPEXPORT int FPAPI FPSetTraceHandler(FPTraceHandler handler, void *user) {
    trace::State &t = ctx().Trace;
    t.chosen = true;
    trace::release();
    t.chosenPath[0] = '\0';
    if (handler) {
        t.handler = handler;
        t.handlerUser = user;
        t.active = true;
    }
    return 1;
}
