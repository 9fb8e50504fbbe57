// SPDX-License-Identifier: MIT
// The gateway's counters in the Prometheus text format.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace fpserve {

class Metrics {
public:
    void exchange(const std::string &printer, const std::string &command, int code, uint32_t errorWord, double seconds);
    void setQueue(const std::string &printer, std::size_t length);
    void setUp(const std::string &printer, bool up);
    void request(int status);
    std::string render() const;

private:
    struct Histogram {
        std::vector<uint64_t> buckets;
        uint64_t count = 0;
        double sum = 0;
    };
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, uint64_t> exchanges_;  // printer, command
    std::map<std::tuple<std::string, std::string, std::string>, uint64_t> errors_;  // printer, command, bit
    std::map<std::string, Histogram> seconds_;
    std::map<std::string, std::size_t> queue_;
    std::map<std::string, bool> up_;
    std::map<int, uint64_t> requests_;
};

}  // namespace fpserve
