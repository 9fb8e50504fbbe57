// SPDX-License-Identifier: MIT
// The printer jobs behind the endpoints: each runs on the printer's worker
// thread, one exchange after the other, and stops at the first refusal.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "printer.h"

namespace fpserve {

// The steps of a multi-command job: the result of each, and where it stopped.
struct Steps {
    json list = json::array();
    bool failed = false;
    Record last;
    bool run(Printer &p, const std::string &step, const std::function<int(ResultCallback)> &call);
    json outcome() const;
};

struct Sale {
    std::string text;  // Windows-1251
    int group;
    double amount;
};
struct Payment {
    std::string text;  // Windows-1251
    int type;
    double amount;
};

// One fiscal receipt: open, each sale, subtotal, each payment, close.
Outcome receiptJob(Printer &p, const std::vector<Sale> &sales, const std::vector<Payment> &pays, bool display);
// Pays what is due on the open fiscal receipt and closes it.
Outcome finishJob(Printer &p, int type);
// What this printer can bring back to a known state; see jobs.cpp.
Outcome resetJob(Printer &p);
// A status read now, with the status the printer then keeps.
Outcome freshStatusJob(Printer &p);
// One non-fiscal receipt of <lines> (Windows-1251).
Outcome nonfiscalJob(Printer &p, const std::vector<std::string> &lines);
// The printer's clock, its date and time apart.
Outcome dateTimeJob(Printer &p);
// The customer display's two lines (Windows-1251).
Outcome displayJob(Printer &p, const std::string &upper, const std::string &lower);
// One command, its record as the outcome.
Outcome single(Printer &p, const std::function<int(ResultCallback)> &call);

}  // namespace fpserve
