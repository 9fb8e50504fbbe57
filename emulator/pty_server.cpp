/*
 * Sets up a pseudo-terminal pair and serves it from a single poll loop on the master side. Bytes
 * read there pass a speed check and go to the emulator; the reply chunks it returns get due times
 * in pending_, move to out_ when due and are written as fast as the terminal takes them. open()
 * has to succeed before run(), which relies on both descriptors. close() undoes open(), either
 * from the destructor or as soon as the emulator reports its port gone.
 */
#include "pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fpemu {
namespace {

// A frame broken off for this long is dropped, so that the next one is read
// from its own start.
constexpr int kInterByteTimeoutMs = 500;

// The steady clock, so that setting the computer's time neither stretches nor skips a reply's
// delay.
uint64_t monotonicMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string systemError(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

// On an unknown speed *out keeps its old value, so callers must look at the result first.
bool speedConstant(uint32_t baud, speed_t *out) {
    switch (baud) {
        case 1200: *out = B1200; return true;
        case 2400: *out = B2400; return true;
        case 4800: *out = B4800; return true;
        case 9600: *out = B9600; return true;
        case 19200: *out = B19200; return true;
        case 38400: *out = B38400; return true;
        case 57600: *out = B57600; return true;
        case 115200: *out = B115200; return true;
        case 230400: *out = B230400; return true;
        default: return false;
    }
}

}  // namespace

PtyServer::PtyServer(Emulator &emulator, Options options) : emulator_(emulator), options_(std::move(options)) {}

PtyServer::~PtyServer() { close(); }

bool PtyServer::knownSpeed(uint32_t baud) {
    speed_t ignored;
    return speedConstant(baud, &ignored);
}

// Says no only when a mismatch is certain: with speed 0, an unknown speed or unreadable settings,
// the bytes are let through.
bool PtyServer::hostAtOurSpeed() const {
    speed_t ours;
    if (options_.speed == 0 || !speedConstant(options_.speed, &ours)) return true;
    // The terminal's settings are one record for every opener of the slave
    // side, so ours shows what the host last set.
    struct termios tio {};
    if (tcgetattr(slave_, &tio) != 0) return true;
    // Both directions must match: with 9600 set here, a host at 19200 in either one is refused.
    return cfgetospeed(&tio) == ours && cfgetispeed(&tio) == ours;
}

// A failure midway leaves the descriptors opened so far in master_ and slave_, where close() finds
// them.
bool PtyServer::open(std::string *error) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) return *error = systemError("posix_openpt"), false;
    // The slave side cannot be opened until it has been granted and unlocked, so this comes before
    // the open below.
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
    // Stands when speed is 0: any speed is answered, but the terminal still needs one to start
    // with.
    speed_t speed = B19200;
    if (options_.speed != 0 && !speedConstant(options_.speed, &speed))
        return *error = "no such line speed: " + std::to_string(options_.speed), false;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(slave_, TCSANOW, &tio) != 0) return *error = systemError("tcsetattr"), false;
    // With nobody reading the slave its buffer fills up; a blocking write would then stop the
    // loop, and the stop flag with it.
    int flags = fcntl(master_, F_GETFL);
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);

    // The link comes last, so that a host following it finds a terminal already set to raw mode
    // and speed.
    if (!options_.linkPath.empty()) {
        // Atomic replacement: a host never finds the link missing or stale.
        std::string temp = options_.linkPath + ".fpemu-" + std::to_string(getpid());
        ::unlink(temp.c_str());
        if (symlink(name, temp.c_str()) != 0) return *error = systemError(temp.c_str()), false;
        if (rename(temp.c_str(), options_.linkPath.c_str()) != 0) {
            *error = systemError(options_.linkPath.c_str());
            ::unlink(temp.c_str());
            return false;
        }
        // Set only after the rename, so close() never looks at a path this server did not take
        // over.
        linked_ = true;
    }
    return true;
}

void PtyServer::close() {
    if (linked_) {
        // Only our own link: another emulator may have taken the name since.
        char target[PATH_MAX];
        ssize_t n = readlink(options_.linkPath.c_str(), target, sizeof target - 1);
        // The length must be passed on, as readlink writes no terminator; a link already gone
        // gives -1 and is left alone.
        if (n >= 0 && std::string(target, static_cast<size_t>(n)) == slavePath_) ::unlink(options_.linkPath.c_str());
        linked_ = false;
    }
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    // Makes a second call harmless: run() closes when the port goes away, and the destructor
    // closes again.
    slave_ = master_ = -1;
}

// Turns delays into absolute times, each counted from the chunk before. At 1000 with the last
// reply due at 1200, delays of 50 and 100 give 1250 and 1350. Due times never decrease, which is
// why run() need only look at the front of pending_.
void PtyServer::schedule(const std::vector<Chunk> &chunks, uint64_t nowMs) {
    // A reply still on its way goes out first: the printer answers in order.
    uint64_t at = lastDueMs_ > nowMs ? lastDueMs_ : nowMs;
    for (const Chunk &c : chunks) {
        at += c.delayMs;
        pending_.push_back(Pending{at, c.bytes});
    }
    // An empty plan leaves the last due time as it was.
    if (!chunks.empty()) lastDueMs_ = at;
}

void PtyServer::logBytes(const char *direction, const uint8_t *data, size_t size) const {
    if (!options_.verbose) return;
    std::string line;
    // Two digits, a space and the terminator.
    char hex[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(hex, sizeof hex, "%02X ", data[i]);
        line += hex;
    }
    std::fprintf(stderr, "fpemu %s %s\n", direction, line.c_str());
}

// Returns 0 after a stop or when the port goes away, 1 after a system error. The byte in the
// wake-up pipe is never read, so a signal that lands between the flag's check and poll still ends
// the wait.
int PtyServer::run(const volatile sig_atomic_t *stop, int wakeFd) {
    uint8_t buf[4096];
    while (!*stop) {
        uint64_t now = monotonicMs();
        while (!pending_.empty() && pending_.front().dueMs <= now) {
            logBytes("<-", pending_.front().bytes.data(), pending_.front().bytes.size());
            out_.insert(out_.end(), pending_.front().bytes.begin(), pending_.front().bytes.end());
            pending_.pop_front();
        }
        if (!out_.empty()) {
            ssize_t n = ::write(master_, out_.data(), out_.size());
            // The terminal may take only part; the rest keeps its place and goes out first next
            // time.
            if (n > 0) out_.erase(out_.begin(), out_.begin() + n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                std::fprintf(stderr, "fpemu: %s\n", systemError("write").c_str());
                return 1;
            }
        }

        struct pollfd p[2] = {{master_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // Only with bytes left to write, else a writable terminal would end each poll at once.
        if (!out_.empty()) p[0].events |= POLLOUT;
        int timeout = -1;
        if (!pending_.empty()) {
            uint64_t due = pending_.front().dueMs;
            // A chunk due at 1250 gives a wait of 50 at 1200, and one already late gives 0, never
            // a negative, endless wait.
            timeout = due > now ? static_cast<int>(due - now) : 0;
        }
        bool partial = emulator_.hasPartialInput();
        if (partial && (timeout < 0 || timeout > kInterByteTimeoutMs)) timeout = kInterByteTimeoutMs;
        int r = poll(p, wakeFd >= 0 ? 2 : 1, timeout);
        if (r < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "fpemu: %s\n", systemError("poll").c_str());
            return 1;
        }
        // Done before the read, so that bytes arriving after the pause start a new frame instead
        // of completing the broken one.
        if (partial && monotonicMs() - lastInputMs_ >= static_cast<uint64_t>(kInterByteTimeoutMs))
            emulator_.discardPartialInput();
        // Hang-up and error go on to read(), whose errno tells them apart.
        if (r == 0 || !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            if (errno == EIO) {  // no slave open at the moment; ours keeps it from lasting
                // With no descriptors this is a plain 20 ms sleep; without it the loop would spin
                // while the error lasts.
                poll(nullptr, 0, 20);
                continue;
            }
            std::fprintf(stderr, "fpemu: %s\n", systemError("read").c_str());
            return 1;
        }
        if (n == 0) continue;
        lastInputMs_ = monotonicMs();
        logBytes("->", buf, static_cast<size_t>(n));
        // Checked after reading on purpose: bytes left in the terminal would keep poll returning
        // and be answered later.
        if (!hostAtOurSpeed()) {
            // Sent at another speed: noise to us, and no frame survives it.
            if (options_.verbose) std::fprintf(stderr, "fpemu: not at %u baud: dropped\n", options_.speed);
            emulator_.discardPartialInput();
            continue;
        }
        // Marks where this read's requests begin, as one read can complete several or none.
        size_t before = emulator_.history().size();
        std::vector<Chunk> chunks = emulator_.feed(buf, static_cast<size_t>(n));
        if (options_.verbose)
            for (size_t i = before; i < emulator_.history().size(); ++i) {
                const Request &q = emulator_.history()[i];
                std::fprintf(stderr, "fpemu request %d \"%s\"%s\n", q.cmd, q.data.c_str(),
                             q.applied ? "" : " (not carried out)");
            }
        // Comes before schedule(), so replies from this same read are not sent.
        if (emulator_.portGone()) {
            if (options_.verbose) std::fprintf(stderr, "fpemu: the port goes away\n");
            close();  // the host's next read finds the line dead
            return 0;
        }
        // The clock is read again, so that delays count from when the emulator has finished, not
        // from the start of the round.
        schedule(chunks, monotonicMs());
    }
    return 0;
}

}  // namespace fpemu
