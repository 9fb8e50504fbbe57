/* SPDX-License-Identifier: MIT */
// A disk that fills up in the middle of a write, for as long as the object
// lives: files of this process stop growing at <bytes> (writes fail with
// EFBIG; the SIGXFSZ that would end the process is ignored). POSIX only.
#pragma once

#include <csignal>
#include <sys/resource.h>

namespace fptest {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &previousAction_);
        getrlimit(RLIMIT_FSIZE, &previousLimit_);
        rlimit small = previousLimit_;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previousLimit_);
        sigaction(SIGXFSZ, &previousAction_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    struct sigaction previousAction_ {};
    rlimit previousLimit_{};
};

}  // namespace fptest
