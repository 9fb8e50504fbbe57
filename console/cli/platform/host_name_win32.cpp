// SPDX-License-Identifier: MIT
// The host name a JUnit report carries.
#include <cstdlib>

#include "junit_report.h"

namespace fprun {

std::string JUnitReport::LocalHostName() {
    const char *name = std::getenv("COMPUTERNAME");
    return name && *name ? name : "localhost";
}

}  // namespace fprun
