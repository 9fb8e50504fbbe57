// SPDX-License-Identifier: MIT
// Where --detect looks: the serial ports this system has, by COM name.
#include "detect.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "ports/com_name.h"

namespace fprun {

namespace {

namespace fs = std::filesystem;

// ttyUSB10 after ttyUSB9: by prefix, then by number.
std::vector<std::string> NumberedDevices(const std::string &devDir, const std::string &prefix) {
    // The number comes first in the pair, so the sort below puts 9 before 10, where plain text
    // order would put "ttyUSB10" first.
    std::vector<std::pair<long, std::string>> found;
    std::error_code ec;
    for (fs::directory_iterator it(devDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // A name equal to the bare prefix is skipped too, so <digits> is never empty when
        // std::stol gets it.
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = name.substr(prefix.size());
        // Six digits at most keep std::stol within range; a name such as "ttyUSB0x" is passed
        // over.
        if (digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        found.emplace_back(std::stol(digits), it->path().string());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto &f : found) paths.push_back(f.second);
    return paths;
}

}  // namespace

// The order of the three passes decides which name a device gets: COM names first, then by-id
// links, then plain tty names. A device reached again under another name is dropped.
std::vector<DetectCandidate> DetectCandidates(const std::function<std::string(const std::string &)> &env,
                                              const std::string &devDir) {
    std::vector<DetectCandidate> out;
    std::set<std::string> seen;
    auto add = [&](const std::string &port, const std::string &device) {
        std::error_code ec;
        fs::path real = fs::canonical(device, ec);
        // A path that does not resolve is keyed by its normalised text, so a COM name whose device
        // is absent still becomes a candidate.
        const std::string key = ec ? fs::path(device).lexically_normal().string() : real.string();
        if (seen.insert(key).second) out.push_back({port, ec ? device : real.string()});
    };
    for (int n = 1; n <= 20; ++n) {
        const std::string value = env(fp::ports::comVariable(n));
        const std::string device = value.empty() ? fp::ports::comTtyDevice(n, devDir) : value;
        // The COM name stays with the path the driver will open, not its target.
        const size_t before = out.size();
        // <add> may drop a duplicate; without the size check the next line would overwrite the
        // device of an earlier entry.
        add("COM" + std::to_string(n), device);
        if (out.size() > before) out.back().device = device;
    }
    std::vector<std::string> byId;
    std::error_code ec;
    // A missing by-id folder only sets <ec>, and the loop then runs zero times.
    for (fs::directory_iterator it(devDir + "/serial/by-id", ec), end; !ec && it != end; it.increment(ec))
        byId.push_back(it->path().string());
    // Directory order is unspecified; sorting gives the same candidates in the same order on each
    // run.
    std::sort(byId.begin(), byId.end());
    // If COM1 already resolved to /dev/ttyUSB0, a link to ttyUSB0 adds nothing here, nor does
    // ttyUSB0 itself below.
    for (const std::string &link : byId) add(link, link);
    for (const char *prefix : {"ttyUSB", "ttyACM"})
        for (const std::string &path : NumberedDevices(devDir, prefix)) add(path, path);
    return out;
}

std::string ComDevice(int port) {
    const char *value = std::getenv(fp::ports::comVariable(port).c_str());
    // A variable set to empty counts as unset, as in DetectCandidates.
    return value && *value ? value : fp::ports::comTtyDevice(port);
}

}  // namespace fprun
