// A pseudo-terminal standing in for a serial device: the driver opens the
// slave as COM<n> (through FPDRIVER_COM<n>), the test holds the master.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace fptest {

class Pty {
public:
    explicit Pty(int com) : com_(com) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        char name[128];
        if (::ptsname_r(master_, name, sizeof name) != 0) return;
        slave_ = name;
        ::setenv(var().c_str(), slave_.c_str(), 1);
    }
    ~Pty() {
        ::unsetenv(var().c_str());
        closeMaster();
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool ok() const { return master_ >= 0 && !slave_.empty(); }
    int master() const { return master_; }
    const std::string &slavePath() const { return slave_; }
    void closeMaster() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

private:
    std::string var() const { return "FPDRIVER_COM" + std::to_string(com_); }
    int com_;
    int master_ = -1;
    std::string slave_;
};

}  // namespace fptest
