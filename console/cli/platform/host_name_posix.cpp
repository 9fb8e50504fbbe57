// SPDX-License-Identifier: MIT
// The host name a JUnit report carries.
#include <unistd.h>

#include "junit_report.h"

namespace fprun {

std::string JUnitReport::LocalHostName() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "localhost";
    return buf;
}

}  // namespace fprun
