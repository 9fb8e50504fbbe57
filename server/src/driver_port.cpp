// SPDX-License-Identifier: MIT
#include "driver_port.h"

#include <cstdlib>
#include <map>

namespace fpserve {

#if FP_HAVE_OPEN_BY_NAME

void preparePortNames(const std::vector<std::string> &) {}

int openPortByName(const std::string &name, int speed) { return OpenFPport(name.c_str(), speed); }

void cancelContext(FPContext ctx) { FPCancelContext(ctx); }

#else

namespace {
// A name that is no COMn goes through a COM number above the driver's range,
// which opens only what its variable names. Filled before the workers start
// and only read afterwards.
std::map<std::string, int> gNumbers;

int comNumber(const std::string &name) {
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0) return 0;
    int n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || n > 255) return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n >= 1 && n <= 255 ? n : 0;
}
}  // namespace

void preparePortNames(const std::vector<std::string> &names) {
    int next = 300;
    for (const std::string &name : names) {
        if (comNumber(name) || gNumbers.count(name)) continue;
        const int n = next++;
        gNumbers[name] = n;
        setenv(("FPDRIVER_COM" + std::to_string(n)).c_str(), name.c_str(), 1);
    }
}

int openPortByName(const std::string &name, int speed) {
    if (name.empty()) return -1;
    if (const int n = comNumber(name)) return InitFPport(n, speed);
    const auto it = gNumbers.find(name);
    return it == gNumbers.end() ? -1 : InitFPport(it->second, speed);
}

void cancelContext(FPContext ctx) {
    const FPContext previous = FPSelectContext(ctx);
    CancelFP();
    FPSelectContext(previous);
}

#endif

}  // namespace fpserve
