/* SPDX-License-Identifier: MIT */
// The tests' way to ask a command-line tool (xmllint, a Python checker)
// about a file they wrote.
#pragma once

#include <cstdio>
#include <string>

namespace fptest {

// What a shell command prints on standard output, without its last newline
// (POSIX; empty on Windows, where the tests that ask are skipped).
inline std::string Capture(const std::string &command) {
    std::string out;
#if !defined(_WIN32)
    if (std::FILE *p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
#else
    (void)command;
#endif
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace fptest
