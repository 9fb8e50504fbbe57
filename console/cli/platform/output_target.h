/* SPDX-License-Identifier: MIT */
// What the system says of a file fprun is to write, asked before the port is
// opened so that a typo does not cost a whole run.
#pragma once

#include <optional>
#include <string>

namespace fprun {

// Why the running user may not write <path>, a file or folder that exists:
// the system's reason, or nullopt when it may. On Windows nullopt: its
// access lists are judged when the file is opened.
std::optional<std::string> WriteRefusal(const std::string &path);

// Opens the FIFO <path> for writing without waiting: no reader now means
// none when the run ends. One that has a reader stays open until fprun
// ends, so that the reader does not see its end before the file is
// written. Nullopt when it has a reader (always on Windows, which has no
// FIFOs), else why not.
std::optional<std::string> HoldFifoReader(const std::string &path);

}  // namespace fprun
