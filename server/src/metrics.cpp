// SPDX-License-Identifier: MIT
#include "metrics.h"

#include <cstdio>
#include <tuple>

#include "commands.h"

namespace fpserve {

namespace {
// Counts exchanges, errors, queue lengths and HTTP requests in maps, and prints them in the
// Prometheus text format. The updating methods and render() take the same mutex, so a rendered
// page is one consistent snapshot and updates wait while it is built. These bounds, in seconds,
// are shared by exchange() and render(), which match them to the histogram's counters by index.
constexpr double kBuckets[] = {0.05, 0.1, 0.15, 0.2, 0.3, 0.5, 1, 2, 5, 10, 30, 60, 300};

// Escapes backslash, quote and newline, as the text format requires in label values: a"b becomes
// a\"b. A raw newline would split the sample line.
std::string label(const std::string &v) {
    std::string out;
    for (char c : v) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// Six significant digits: 0.05 and 300 print as they are, while a sum of 1234567.8 prints as
// 1.23457e+06.
std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}
}  // namespace

void Metrics::exchange(const std::string &printer, const std::string &command, int, uint32_t errorWord,
                       double seconds) {
    std::lock_guard lock(mutex_);
    ++exchanges_[{printer, command}];
    // Bits outside kErrorMask are not counted. An exchange with two error bits raises two
    // counters, so the error counters can add up to more than the exchanges.
    for (const fp::wire::BitName &b : fp::wire::kBitNames)
        if ((errorWord & b.bit) && (b.bit & kErrorMask)) ++errors_[{printer, command, b.name}];
    Histogram &h = seconds_[printer];
    // The first exchange of a printer sizes its counters, so render() can index every bound.
    if (h.buckets.empty()) h.buckets.assign(std::size(kBuckets), 0);
    // Buckets are cumulative: 0.12 s skips 0.05 and 0.1 and raises all the bounds from 0.15 up.
    // Anything over 300 s raises none and shows only in the count.
    for (std::size_t i = 0; i < std::size(kBuckets); ++i)
        if (seconds <= kBuckets[i]) ++h.buckets[i];
    ++h.count;
    h.sum += seconds;
}

void Metrics::setQueue(const std::string &printer, std::size_t length) {
    std::lock_guard lock(mutex_);
    // A gauge: the new length replaces the old one.
    queue_[printer] = length;
}

void Metrics::setUp(const std::string &printer, bool up) {
    std::lock_guard lock(mutex_);
    up_[printer] = up;
}

void Metrics::request(int status) {
    std::lock_guard lock(mutex_);
    ++requests_[status];
}

std::string Metrics::render() const {
    std::lock_guard lock(mutex_);
    std::string o;
    o += "# HELP fpserve_exchanges_total Exchanges with a printer, by command.\n";
    o += "# TYPE fpserve_exchanges_total counter\n";
    for (const auto &[k, v] : exchanges_)
        o += "fpserve_exchanges_total{printer=\"" + label(k.first) + "\",command=\"" + label(k.second) + "\"} " +
             std::to_string(v) + "\n";
    o += "# HELP fpserve_exchange_errors_total Exchanges that ended with an error bit, by command and bit.\n";
    o += "# TYPE fpserve_exchange_errors_total counter\n";
    for (const auto &[k, v] : errors_)
        o += "fpserve_exchange_errors_total{printer=\"" + label(std::get<0>(k)) + "\",command=\"" +
             label(std::get<1>(k)) + "\",bit=\"" + std::get<2>(k) + "\"} " + std::to_string(v) + "\n";
    o += "# HELP fpserve_exchange_seconds Time of one exchange, request to the end of the reply.\n";
    o += "# TYPE fpserve_exchange_seconds histogram\n";
    for (const auto &[printer, h] : seconds_) {
        const std::string p = "printer=\"" + label(printer) + "\"";
        for (std::size_t i = 0; i < std::size(kBuckets); ++i)
            o += "fpserve_exchange_seconds_bucket{" + p + ",le=\"" + number(kBuckets[i]) + "\"} " +
                 std::to_string(h.buckets[i]) + "\n";
        // The +Inf bucket is the plain count, so it also holds exchanges slower than the last
        // bound.
        o += "fpserve_exchange_seconds_bucket{" + p + ",le=\"+Inf\"} " + std::to_string(h.count) + "\n";
        o += "fpserve_exchange_seconds_sum{" + p + "} " + number(h.sum) + "\n";
        o += "fpserve_exchange_seconds_count{" + p + "} " + std::to_string(h.count) + "\n";
    }
    o += "# HELP fpserve_queue_length Tasks waiting for a printer.\n";
    o += "# TYPE fpserve_queue_length gauge\n";
    for (const auto &[k, v] : queue_) o += "fpserve_queue_length{printer=\"" + label(k) + "\"} " + std::to_string(v) + "\n";
    o += "# HELP fpserve_printer_up Whether the printer's port is open and it answered.\n";
    o += "# TYPE fpserve_printer_up gauge\n";
    for (const auto &[k, v] : up_) o += "fpserve_printer_up{printer=\"" + label(k) + "\"} " + (v ? "1" : "0") + "\n";
    o += "# HELP fpserve_http_requests_total HTTP requests answered, by status.\n";
    o += "# TYPE fpserve_http_requests_total counter\n";
    for (const auto &[k, v] : requests_)
        o += "fpserve_http_requests_total{code=\"" + std::to_string(k) + "\"} " + std::to_string(v) + "\n";
    return o;
}

}  // namespace fpserve
