// SPDX-License-Identifier: MIT
#include "output_target.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace fprun {

std::optional<std::string> WriteRefusal(const std::string &path) {
    // access() judges by the real user ID, not the effective one.
    if (::access(path.c_str(), W_OK) != 0) return std::string(std::strerror(errno));
    return std::nullopt;
}

std::optional<std::string> HoldFifoReader(const std::string &path) {
    // With O_NONBLOCK, opening a FIFO that has no reader fails at once with ENXIO instead of
    // waiting.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::string(errno == ENXIO ? "a FIFO with no reader" : std::strerror(errno));
    // Nothing closes these descriptors, so they last until the process exits.
    static std::vector<int> held;
    held.push_back(fd);
    return std::nullopt;
}

}  // namespace fprun
