/* SPDX-License-Identifier: MIT */
// Shared by the catalogue tests: the emulator on an in-memory COM1, opened on
// virtual time; a callback that keeps a copy of each delivered record; and a
// reader of the request frames the driver wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fpdriver.h"
#include "memory_attachment.h"
#include "state.h"

namespace cattest {

// What a delivered record said; the record itself lives only until the next
// exchange.
struct Delivery {
    int32_t cmd;
    int32_t userParam;
    uint32_t errorWord;
    std::string sent;
};

inline std::vector<Delivery> deliveries;

inline void recordResult(RetData *r) {
    deliveries.push_back({r->CmdCode, r->UserParam, r->ErrorWord, r->SentData ? r->SentData : ""});
}

// One request as it went over the wire: the code byte and the data bytes
// (CP866).
struct Request {
    int cmd;
    std::string data;
};

// Splits what the driver wrote into request frames,
// 01h LEN SEQ CMD DATA 05h d d d d 03h with LEN = 24h + the data length.
inline std::vector<Request> requestFrames(const std::vector<uint8_t> &w) {
    std::vector<Request> frames;
    size_t at = 0;
    while (at < w.size()) {
        if (w.size() - at < 10 || w[at] != 0x01 || w[at + 1] < 0x24) {
            ADD_FAILURE() << "no request frame at byte " << at << " of " << w.size();
            break;
        }
        const size_t n = w[at + 1] - 0x24u;
        if (at + n + 10 > w.size() || w[at + 4 + n] != 0x05 || w[at + 9 + n] != 0x03) {
            ADD_FAILURE() << "malformed request frame at byte " << at;
            break;
        }
        frames.push_back({w[at + 3], std::string(w.begin() + at + 4, w.begin() + at + 4 + n)});
        at += n + 10;
    }
    return frames;
}

// A fresh driver with the emulator on COM1, opened.
class PrinterTest : public ::testing::Test {
protected:
    void SetUp() override {
        fp::resetDriverState();
        deliveries.clear();
        printer_ = std::make_unique<fpemu::InProcessPrinter>(1);
        ASSERT_NE(InitFPport(1, 19200), -1);
        printer_->port.clearWritten();
    }
    void TearDown() override {
        CloseFPport();
        printer_.reset();
        fp::resetDriverState();
    }
    std::vector<Request> requests() const { return requestFrames(printer_->port.written()); }

    std::unique_ptr<fpemu::InProcessPrinter> printer_;
};

}  // namespace cattest
