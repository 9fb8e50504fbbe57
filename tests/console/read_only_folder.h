/* SPDX-License-Identifier: MIT */
// A folder that refuses new files for as long as the object lives: its write
// bits are taken away, and a process running as root (which no permission
// bit stops) acts meanwhile as an unprivileged user. Files in the folder
// that should stay writable need mode 0666. POSIX only.
#pragma once

#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace fptest {

class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::string path) : path_(std::move(path)) {
        ok_ = chmod(path_.c_str(), 0555) == 0;
        if (ok_ && geteuid() == 0) {
            ok_ = seteuid(kNobody) == 0;
            wasRoot_ = ok_;
        }
    }
    ~ReadOnlyFolder() {
        if (wasRoot_) (void)seteuid(0);
        (void)chmod(path_.c_str(), 0755);
    }
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    bool ok() const { return ok_; }

private:
    static constexpr uid_t kNobody = 65534;
    std::string path_;
    bool ok_ = false;
    bool wasRoot_ = false;
};

}  // namespace fptest
