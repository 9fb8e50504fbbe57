// SPDX-License-Identifier: MIT
// The POSIX serial backend: termios on a tty device. Ports are opened
// exclusively (TIOCEXCL for other openers, flock for everyone including root
// and this process), put into raw 8-bit mode at once, and read one byte at a
// time with poll() bounding the wait; the descriptor is non-blocking, so no
// read or write outlasts its own deadline. What a read() brings beyond the one byte
// asked for is kept in a small per-port buffer (the user-space end of the
// receive queue: a purge empties it), so a reply costs a few system calls
// rather than two per byte. Only descriptors this backend opened are ever
// touched: a stale or foreign handle fails without side effects.
//
// The table of open ports is process-wide (several driver contexts open
// ports at once, and exclusive opening is decided here); its shape changes
// under a lock. The driver reaches a port's entry once, at opening, and then
// reads through it without a look-up.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>

#include "clock/monotonic.h"
#include "platform/env.h"
#include "platform/serial.h"

namespace fp::platform {

namespace {

struct Entry {
    // Written under the lock; read without it by the one thread using the
    // port, to check that the entry still belongs to its handle.
    std::atomic<int> fd{-1};
    uint32_t readTimeoutMs = 0;
    uint16_t head = 0, count = 0;  // read-ahead bytes in buf[head, head + count)
    uint8_t buf[256];
};

constexpr int kMaxPorts = 64;
Entry table[kMaxPorts];
std::mutex tableMutex;

// The entry for <h>, or null when this backend did not open it. A port is
// used by one thread at a time (the driver's), so the entry is worked on
// outside the lock, which guards only the table's shape.
Entry *lookup(PortHandle h) {
    if (h < 0 || h > 0x7fffffff) return nullptr;
    std::lock_guard<std::mutex> lock(tableMutex);
    for (Entry &e : table) {
        const int fd = e.fd.load(std::memory_order_relaxed);
        if (fd >= 0 && fd == h) return &e;
    }
    return nullptr;
}

bool track(int fd) {
    std::lock_guard<std::mutex> lock(tableMutex);
    for (Entry &e : table)
        if (e.fd.load(std::memory_order_relaxed) < 0) {
            e.readTimeoutMs = 0;
            e.head = e.count = 0;
            e.fd.store(fd, std::memory_order_relaxed);
            return true;
        }
    return false;
}

bool untrack(PortHandle h) {
    std::lock_guard<std::mutex> lock(tableMutex);
    for (Entry &e : table)
        if (e.fd.load(std::memory_order_relaxed) >= 0 && e.fd.load(std::memory_order_relaxed) == h) {
            e.fd.store(-1, std::memory_order_relaxed);
            e.head = e.count = 0;
            return true;
        }
    return false;
}

bool setReadTimeout(PortHandle h, uint32_t ms) {
    std::lock_guard<std::mutex> lock(tableMutex);
    for (Entry &e : table)
        if (e.fd.load(std::memory_order_relaxed) >= 0 && e.fd.load(std::memory_order_relaxed) == h) {
            e.readTimeoutMs = ms;
            return true;
        }
    return false;
}

int fdOf(PortHandle h) {
    const Entry *e = lookup(h);
    return e ? e->fd.load(std::memory_order_relaxed) : -1;
}

// "COMn" -> $FPDRIVER_COMn, else /dev/ttyS<n-1>; any other name is a path.
// A COM name whose number names no port resolves only through its variable:
// it must never open a file of that name in the current directory. False
// when the name resolves to nothing.
bool resolvePath(const char *name, char *path, size_t size) {
    char var[48];
    if (!comVariable(name, var, sizeof var)) {
        std::snprintf(path, size, "%s", name);
        return true;
    }
    if (envValue(var, path, size)) return true;
    const int com = comPortNumber(name);
    if (com == 0) return false;
    std::snprintf(path, size, "%s", fp::ports::comTtyDevice(com).c_str());
    return true;
}

void makeRaw(termios &t) {
    cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cflag |= CLOCAL | CREAD;
#ifdef CRTSCTS
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

bool speedOf(uint32_t baud, speed_t *out) {
    switch (baud) {
        case 50: *out = B50; return true;
        case 75: *out = B75; return true;
        case 110: *out = B110; return true;
        case 134: *out = B134; return true;
        case 150: *out = B150; return true;
        case 200: *out = B200; return true;
        case 300: *out = B300; return true;
        case 600: *out = B600; return true;
        case 1200: *out = B1200; return true;
        case 1800: *out = B1800; return true;
        case 2400: *out = B2400; return true;
        case 4800: *out = B4800; return true;
        case 9600: *out = B9600; return true;
        case 19200: *out = B19200; return true;
        case 38400: *out = B38400; return true;
        case 57600: *out = B57600; return true;
        case 115200: *out = B115200; return true;
        case 230400: *out = B230400; return true;
#ifdef B460800
        case 460800: *out = B460800; return true;
#endif
#ifdef B500000
        case 500000: *out = B500000; return true;
#endif
#ifdef B576000
        case 576000: *out = B576000; return true;
#endif
#ifdef B921600
        case 921600: *out = B921600; return true;
#endif
#ifdef B1000000
        case 1000000: *out = B1000000; return true;
#endif
#ifdef B1152000
        case 1152000: *out = B1152000; return true;
#endif
#ifdef B1500000
        case 1500000: *out = B1500000; return true;
#endif
#ifdef B2000000
        case 2000000: *out = B2000000; return true;
#endif
#ifdef B2500000
        case 2500000: *out = B2500000; return true;
#endif
#ifdef B3000000
        case 3000000: *out = B3000000; return true;
#endif
#ifdef B3500000
        case 3500000: *out = B3500000; return true;
#endif
#ifdef B4000000
        case 4000000: *out = B4000000; return true;
#endif
        default: return false;
    }
}

}  // namespace

bool termiosSpeed(uint32_t baud) {
    speed_t unused;
    return speedOf(baud, &unused);
}

namespace {

OpenError openErrorOf(int err) {
    switch (err) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
        case ENOTDIR: return OpenError::Missing;
        case EACCES:
        case EPERM:
        case EROFS: return OpenError::Denied;
        case EBUSY:
        case EWOULDBLOCK: return OpenError::Busy;
        case EISDIR: return OpenError::NotSerial;
        default: return OpenError::Failed;
    }
}

PortHandle refuseOpen(int fd, OpenError why) {
    if (fd >= 0) ::close(fd);
    setOpenError(why);
    return kInvalidHandle;
}

}  // namespace

bool isSystemConsole(int fd, const char *activeList, const char *devDir) {
    struct stat own{};
    if (::fstat(fd, &own) != 0 || !S_ISCHR(own.st_mode)) return false;
    if (major(own.st_rdev) == 5 && minor(own.st_rdev) == 1) return true;  // /dev/console
    FILE *list = std::fopen(activeList, "re");
    if (!list) return false;
    char names[512];
    const size_t n = std::fread(names, 1, sizeof names - 1, list);
    std::fclose(list);
    names[n] = '\0';
    char *save = nullptr;
    for (char *name = ::strtok_r(names, " \t\n", &save); name; name = ::strtok_r(nullptr, " \t\n", &save)) {
        char path[512];
        struct stat st{};
        std::snprintf(path, sizeof path, "%s%s", devDir, name);
        if (::stat(path, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == own.st_rdev) return true;
    }
    return false;
}

namespace {

PortHandle posixOpen(const char *name) {
    if (!name || !*name) return refuseOpen(-1, OpenError::Missing);
    char path[512];
    if (!resolvePath(name, path, sizeof path)) return refuseOpen(-1, OpenError::Missing);

    // Non-blocking open: a modem line without carrier must not hang us.
    int fd = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return refuseOpen(-1, openErrorOf(errno));
    if (fd < 3) {  // 0 and 1 must never be mistaken for "never opened"
        const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        const int err = errno;
        ::close(fd);
        if (high < 0) return refuseOpen(-1, openErrorOf(err));
        fd = high;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return refuseOpen(fd, OpenError::Busy);
    if (::isatty(fd)) {
        // Before anything changes its settings: the console keeps its own.
        if (isSystemConsole(fd, "/sys/class/tty/console/active", "/dev/"))
            return refuseOpen(fd, OpenError::NotSerial);
#ifdef TIOCGEXCL
        // Root opens a terminal in exclusive mode regardless; the port is
        // still another program's.
        int exclusive = 0;
        if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive) {
            refuseOpen(fd, OpenError::Busy);
            errno = EBUSY;
            return kInvalidHandle;
        }
#endif
        ::ioctl(fd, TIOCEXCL);
        termios t{};
        if (::tcgetattr(fd, &t) == 0) {
            makeRaw(t);  // a serial port has no line discipline: no echo, no editing
            ::tcsetattr(fd, TCSANOW, &t);
        }
    }
    // The descriptor stays non-blocking: poll() says a byte is there, but a
    // read must still not hang should it be gone by then. Writes wait for
    // room with poll() themselves.
    if (!track(fd)) return refuseOpen(fd, OpenError::Failed);
    return fd;
}

bool posixSetupQueues(PortHandle h, uint32_t, uint32_t) { return fdOf(h) >= 0; }

bool posixSetTimeouts(PortHandle h, const Timeouts &t) {
    const int fd = fdOf(h);
    if (fd < 0 || !::isatty(fd)) return false;
    return setReadTimeout(h, t.ReadTotalTimeoutConstant);
}

bool posixSetLine(PortHandle h, const LineSettings &line) {
    const int fd = fdOf(h);
    if (fd < 0) return false;
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return false;
    makeRaw(t);
    speed_t speed;
    if (!speedOf(line.baud, &speed)) return false;
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return false;

    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
#ifdef CMSPAR
    t.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
    switch (line.dataBits) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        case 8: t.c_cflag |= CS8; break;
        default: return false;
    }
    switch (line.parity) {
        case 'N': break;
        case 'E': t.c_cflag |= PARENB; break;
        case 'O': t.c_cflag |= PARENB | PARODD; break;
#ifdef CMSPAR
        case 'M': t.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case 'S': t.c_cflag |= PARENB | CMSPAR; break;
#endif
        default: return false;
    }
    if (line.parity != 'N') t.c_iflag |= INPCK;
    if (line.stopBits == 2)
        t.c_cflag |= CSTOPB;
    else if (line.stopBits != 1)
        return false;
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

bool posixFlush(PortHandle h) {
    const int fd = fdOf(h);
    return fd >= 0 && ::tcdrain(fd) == 0;
}

bool posixPurge(PortHandle h, unsigned flags) {
    Entry *e = lookup(h);
    if (!e) return false;
    const bool rx = flags & kPurgeRxClear, tx = flags & kPurgeTxClear;
    if (!rx && !tx) return true;  // aborting: nothing is ever pending here
    if (rx) e->head = e->count = 0;
    return ::tcflush(e->fd.load(std::memory_order_relaxed), rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH) == 0;
}

ReadResult readFrom(Entry *e, uint8_t *byte) {
    if (e->count) {
        *byte = e->buf[e->head++];
        --e->count;
        return ReadResult::Byte;
    }
    const uint64_t deadlineUs = fp::monotonicUs() + uint64_t{e->readTimeoutMs} * 1000;
    for (;;) {
        // Rounded up: the wait must never end before the time-out has passed.
        const uint64_t nowUs = fp::monotonicUs();
        const int leftMs = deadlineUs > nowUs ? static_cast<int>((deadlineUs - nowUs + 999) / 1000) : 0;
        pollfd p{e->fd.load(std::memory_order_relaxed), POLLIN, 0};
        const int r = ::poll(&p, 1, leftMs);
        if (r < 0) {
            if (errno == EINTR) continue;
            return ReadResult::Error;
        }
        if (r == 0) return ReadResult::Empty;
        if (p.revents & POLLIN) {
            // Whatever has arrived, up to the buffer's size. Non-blocking:
            // a byte poll() saw and someone else took leaves EAGAIN, and
            // the wait goes on to its deadline.
            const ssize_t n = ::read(p.fd, e->buf, sizeof e->buf);
            if (n > 0) {
                *byte = e->buf[0];
                e->head = 1;
                e->count = static_cast<uint16_t>(n - 1);
                return ReadResult::Byte;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return ReadResult::Error;  // end of file or EIO: the line is gone
        }
        return ReadResult::Error;  // POLLHUP, POLLERR, POLLNVAL
    }
}

ReadResult posixReadByte(PortHandle h, uint8_t *byte) {
    Entry *e = lookup(h);
    return e ? readFrom(e, byte) : ReadResult::Error;
}

void *posixPortObject(PortHandle h) { return lookup(h); }

ReadResult posixReadByteAt(void *object, PortHandle h, uint8_t *byte) {
    auto *e = static_cast<Entry *>(object);
    if (h < 0 || h > 0x7fffffff || e->fd.load(std::memory_order_relaxed) != h) return ReadResult::Error;
    return readFrom(e, byte);
}

bool posixWrite(PortHandle h, const void *data, size_t size, size_t *written) {
    if (written) *written = 0;
    const int fd = fdOf(h);
    if (fd < 0) return false;
    const auto *p = static_cast<const uint8_t *>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd q{fd, POLLOUT, 0};
                if (::poll(&q, 1, 1000) > 0 && !(q.revents & (POLLERR | POLLHUP | POLLNVAL))) continue;
            }
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (written) *written = done;
    return done == size;
}

bool posixClearErrors(PortHandle h) { return fdOf(h) >= 0; }

bool posixLost(PortHandle h, char *why, size_t size) {
    const int fd = fdOf(h);
    if (fd < 0) return false;
    pollfd p{fd, 0, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & POLLNVAL) {
        std::snprintf(why, size, "%s", std::strerror(EBADF));
        return true;
    }
    if (!(p.revents & (POLLHUP | POLLERR))) return false;
    // The line is gone; whatever it still held is of no use. A read names
    // the system's error (EIO for a hung-up terminal).
    char byte;
    errno = 0;
    const ssize_t n = ::read(fd, &byte, 1);
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
        std::snprintf(why, size, "%s", std::strerror(errno));
        return true;
    }
    std::snprintf(why, size, "%s%s", p.revents & POLLHUP ? "the line hung up" : "line error",
                  n == 0 ? " (end of file on read)" : "");
    return true;
}

bool posixClose(PortHandle h) {
    const int fd = fdOf(h);
    if (fd < 0 || !untrack(h)) return false;
    if (::isatty(fd)) ::ioctl(fd, TIOCNXCL);
    // The descriptor is released even when close() reports an error.
    return ::close(fd) == 0 || errno == EINTR;
}

}  // namespace

const SerialOps &posixSerialOps() {
    static const SerialOps ops = {"posix",          claimsAnyName,    posixOpen,
                                  posixSetupQueues, posixSetTimeouts, posixSetLine,  posixFlush,
                                  posixPurge,       posixReadByte,    posixWrite,    posixClearErrors,
                                  posixClose,       posixLost,        posixPortObject,
                                  posixReadByteAt};
    return ops;
}

}  // namespace fp::platform
