// SPDX-License-Identifier: MIT
#include "pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clock/monotonic.h"
#include "fpwire.h"

namespace fpemu {
namespace {

using fp::monotonicUs;

// The line speeds the emulator knows, as termios names them.
struct LineSpeed {
    speed_t constant;
    uint32_t baud;
};
constexpr LineSpeed kLineSpeeds[] = {{B1200, 1200},   {B2400, 2400},   {B4800, 4800},
                                     {B9600, 9600},   {B19200, 19200}, {B38400, 38400},
                                     {B57600, 57600}, {B115200, 115200}, {B230400, 230400}};

// Bits per second for a termios speed; 0 for one we do not pace.
uint32_t baudOf(speed_t speed) {
    for (const LineSpeed &s : kLineSpeeds)
        if (s.constant == speed) return s.baud;
    return 0;
}

std::string systemError(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

bool speedConstant(uint32_t baud, speed_t *out) {
    for (const LineSpeed &s : kLineSpeeds)
        if (s.baud == baud) return *out = s.constant, true;
    return false;
}

}  // namespace

PtyServer::PtyServer(Emulator &emulator, Options options)
    : LineServer(emulator, options.verbose), options_(std::move(options)) {}

PtyServer::~PtyServer() { close(); }

bool PtyServer::knownSpeed(uint32_t baud) {
    speed_t ignored;
    return speedConstant(baud, &ignored);
}

bool PtyServer::hostAtOurSpeed() const {
    speed_t ours;
    if (options_.speed == 0 || !speedConstant(options_.speed, &ours)) return true;
    // The terminal's settings are one record for every opener of the slave
    // side, so ours shows what the host last set.
    struct termios tio {};
    if (tcgetattr(slave_, &tio) != 0) return true;
    return cfgetospeed(&tio) == ours && cfgetispeed(&tio) == ours;
}

bool PtyServer::open(std::string *error) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) return *error = systemError("posix_openpt"), false;
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) return *error = systemError("grantpt/unlockpt"), false;
    char name[PATH_MAX];
    if (ptsname_r(master_, name, sizeof name) != 0) return *error = systemError("ptsname"), false;
    slavePath_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) return *error = systemError(name), false;
    // The line discipline belongs to the slave: raw there, so that a host
    // opening it later finds no echo, no line editing, no CR/LF mapping.
    struct termios tio {};
    if (tcgetattr(slave_, &tio) != 0) return *error = systemError("tcgetattr"), false;
    cfmakeraw(&tio);
    speed_t speed = B19200;
    if (options_.speed != 0 && !speedConstant(options_.speed, &speed))
        return *error = "no such line speed: " + std::to_string(options_.speed), false;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(slave_, TCSANOW, &tio) != 0) return *error = systemError("tcsetattr"), false;
    int flags = fcntl(master_, F_GETFL);
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);

    if (!options_.linkPath.empty() && !makeLink(error)) return false;
    return true;
}

std::string PtyServer::linkRefusal(const std::string &path) {
    if (path.empty()) return "--link needs a path";
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return {};  // a new name
    if (S_ISLNK(st.st_mode)) return {};
    const char *what = S_ISDIR(st.st_mode) ? "a directory" : S_ISREG(st.st_mode) ? "a file" : "not a symlink";
    return path + " is " + what + "; --link replaces only a symlink";
}

bool PtyServer::makeLink(std::string *error) {
    const std::string &path = options_.linkPath;
    if (std::string why = linkRefusal(path); !why.empty()) return *error = why, false;
    // A new name is taken only if it is still free; an old link is replaced
    // atomically, so a host never finds it missing or stale. The temporary
    // name is one nobody holds: an existing one is never removed.
    if (symlink(slavePath_.c_str(), path.c_str()) == 0) return linked_ = true;
    if (errno != EEXIST) return *error = systemError(path.c_str()), false;
    for (int attempt = 0;; ++attempt) {
        const std::string temp = path + ".fpemu-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        if (symlink(slavePath_.c_str(), temp.c_str()) != 0) {
            if (errno == EEXIST && attempt < 100) continue;
            return *error = systemError(temp.c_str()), false;
        }
        // Judged again just before the rename: what stands there now must
        // still be a link.
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
            ::unlink(temp.c_str());
            return *error = linkRefusal(path), false;
        }
        if (rename(temp.c_str(), path.c_str()) != 0) {
            *error = systemError(path.c_str());
            ::unlink(temp.c_str());
            return false;
        }
        return linked_ = true;
    }
}

void PtyServer::close() {
    if (linked_) {
        // Only our own link: another emulator may have taken the name since.
        char target[PATH_MAX];
        ssize_t n = readlink(options_.linkPath.c_str(), target, sizeof target - 1);
        if (n >= 0 && std::string(target, static_cast<size_t>(n)) == slavePath_) ::unlink(options_.linkPath.c_str());
        linked_ = false;
    }
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    slave_ = master_ = -1;
}

uint64_t PtyServer::byteTimeUs() const {
    if (!options_.pace) return 0;
    // The host sets the speed on its side of the terminal; the settings
    // belong to the terminal, so ours shows them.
    struct termios tio {};
    if (tcgetattr(slave_, &tio) != 0) return 0;
    const uint32_t baud = baudOf(cfgetospeed(&tio));
    return baud ? (10'000'000ull + baud / 2) / baud : 0;
}

// The speed the host set on its side of the terminal (a network serial
// server passes on the speed its client asked for).
void PtyServer::logLineSpeed() {
    struct termios tio {};
    if (tcgetattr(slave_, &tio) != 0) return;
    const unsigned baud = baudOf(cfgetospeed(&tio));
    if (baud == lastBaud_) return;
    lastBaud_ = baud;
    std::fprintf(stderr, "fpemu line %u\n", baud);
}

// Exclusive mode belongs to the terminal, not to the program that set it,
// and the terminal lives as long as this emulator keeps its slave open: a
// host killed while it held the port would leave it locked for good. The
// driver also holds a lock (flock) on its opening, which dies with it; when
// exclusive mode is on and that lock can be had, its holder is gone, and the
// mode is cleared. Looked at from the serving loop (see wait()).
bool PtyServer::clearOrphanedExclusive() {
#if defined(TIOCGEXCL) && defined(TIOCNXCL)
    int exclusive = 0;
    if (::ioctl(slave_, TIOCGEXCL, &exclusive) != 0 || !exclusive) return false;
    if (::flock(slave_, LOCK_EX | LOCK_NB) != 0) return true;  // still held
    ::flock(slave_, LOCK_UN);
    ::ioctl(slave_, TIOCNXCL);
    if (verbose_) std::fprintf(stderr, "fpemu: the port's holder is gone: exclusive mode cleared\n");
    return false;
#else
    return false;
#endif
}

uint64_t PtyServer::clockUs() const { return monotonicUs(); }

// Paced, each reply byte is held until it would have crossed the wire.
void PtyServer::queueForLine(const ReplyQueue::Due &due) {
    if (const uint64_t byteUs = byteTimeUs()) {
        uint64_t at = outputLineFreeUs_ > due.dueUs ? outputLineFreeUs_ : due.dueUs;
        for (uint8_t b : due.bytes) paced_.push_back(PacedByte{at += byteUs, b});
        outputLineFreeUs_ = at;
    } else {
        out_.insert(out_.end(), due.bytes.begin(), due.bytes.end());
    }
}

bool PtyServer::flush(uint64_t nowUs) {
    takeDue(nowUs, [this](const ReplyQueue::Due &due) { queueForLine(due); });
    while (!paced_.empty() && paced_.front().readyUs <= nowUs) {
        out_.push_back(paced_.front().byte);
        paced_.pop_front();
    }
    if (out_.empty()) return true;
    ssize_t n = ::write(master_, out_.data(), out_.size());
    if (n > 0) out_.erase(out_.begin(), out_.begin() + n);
    else if (n < 0 && errno != EAGAIN && errno != EINTR) return fail(systemError("write")), false;
    return true;
}

LineServer::Waited PtyServer::wait(uint64_t nowUs, bool partial, int wakeFd) {
    struct pollfd p[2] = {{master_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (!out_.empty()) p[0].events |= POLLOUT;
    int64_t timeoutUs = -1;
    auto until = [&](uint64_t dueUs) {
        const int64_t left = dueUs > nowUs ? static_cast<int64_t>(dueUs - nowUs) : 0;
        if (timeoutUs < 0 || left < timeoutUs) timeoutUs = left;
    };
    if (!replies_.empty()) until(replies_.nextDueUs());
    if (!paced_.empty()) until(paced_.front().readyUs);
    if (partial) until(nowUs + kInterByteTimeoutUs);
    // Not on every wake (every paced byte is one): at most every 20 ms, so
    // that a holder killed in the middle of a reply lets the port go soon
    // after, and once a second while a live holder keeps it quiet. A wake
    // that skipped the look has it made when the 20 ms are up.
    constexpr uint64_t kLookGapUs = 20'000, kHeldLookUs = 1'000'000;
    if (nowUs - lastExclusiveLookUs_ >= kLookGapUs) {
        exclusiveHeld_ = clearOrphanedExclusive();
        lastExclusiveLookUs_ = nowUs;
        exclusiveUnchecked_ = false;
    } else {
        exclusiveUnchecked_ = true;
    }
    if (exclusiveUnchecked_) until(lastExclusiveLookUs_ + kLookGapUs);
    else if (exclusiveHeld_) until(lastExclusiveLookUs_ + kHeldLookUs);
    struct timespec ts {};
    ts.tv_sec = timeoutUs >= 0 ? timeoutUs / 1'000'000 : 0;
    ts.tv_nsec = timeoutUs >= 0 ? (timeoutUs % 1'000'000) * 1000 : 0;
    int r = ppoll(p, wakeFd >= 0 ? 2 : 1, timeoutUs >= 0 ? &ts : nullptr, nullptr);
    if (r < 0) {
        if (errno == EINTR) return Waited::Interrupted;
        return fail(systemError("poll")), Waited::Failed;
    }
    return r == 0 || !(p[0].revents & (POLLIN | POLLHUP | POLLERR)) ? Waited::Idle : Waited::Readable;
}

// Paced, the request is complete only when its last byte would have come
// down the line; the printer answers from then on.
uint64_t PtyServer::arrivalUs(size_t size) {
    const uint64_t byteUs = byteTimeUs();
    if (!byteUs) return lastInputUs_;
    inputLineFreeUs_ = (inputLineFreeUs_ > lastInputUs_ ? inputLineFreeUs_ : lastInputUs_) + size * byteUs;
    return inputLineFreeUs_;
}

std::optional<int> PtyServer::receive() {
    uint8_t buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) return std::nullopt;
        if (errno == EIO) {  // no slave open at the moment; ours keeps it from lasting
            poll(nullptr, 0, 20);
            return std::nullopt;
        }
        return fail(systemError("read"));
    }
    if (n == 0) return std::nullopt;
    lastInputUs_ = monotonicUs();
    const uint64_t arrivedUs = arrivalUs(static_cast<size_t>(n));
    if (verbose_) logLineSpeed();
    logBytes("->", buf, static_cast<size_t>(n));
    if (!hostAtOurSpeed()) {
        // Sent at another speed: noise to us, and no frame survives it.
        if (verbose_) std::fprintf(stderr, "fpemu: not at %u baud: dropped\n", options_.speed);
        emulator_.discardPartialInput();
        return std::nullopt;
    }
    if (!answer(buf, static_cast<size_t>(n), arrivedUs, out_.size() + paced_.size())) {
        close();  // the host's next read finds the line dead
        return 0;
    }
    return std::nullopt;
}

}  // namespace fpemu
