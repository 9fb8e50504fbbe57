// SPDX-License-Identifier: MIT
#include "jobs.h"

#include <cmath>
#include <cstdlib>

namespace fpserve {

// Runs printer jobs as chains of commands and reports each chain as JSON. A multi-command job
// keeps a Steps on its own stack: run() sends one command through the Printer, appends the named
// result to the list and returns false on a refusal, which is the caller's cue to stop. outcome()
// then turns the list into the reply body, and the job adds its own fields, such as receiptOpen.
// Each outcome built here carries status 200, so a refusal by the printer shows in the body and
// not in the HTTP status.
bool Steps::run(Printer &p, const std::string &step, const std::function<int(ResultCallback)> &call) {
    last = p.exec(call);
    json r = last.toJson();
    r["step"] = step;
    list.push_back(r);
    failed = !last.ok();
    return !failed;
}

// The failed flag is set only by run(), after it has appended a step, so list.back() exists
// whenever failed is true. The flag describes the last step alone: a job that went on after a
// refusal and then succeeded would report ok.
json Steps::outcome() const {
    json j;
    j["ok"] = !failed;
    j["steps"] = list;
    if (failed) {
        j["failedStep"] = list.back()["step"];
        j["errors"] = errorNames(last.errorWord);
        j["errorWord"] = last.errorWord;
    }
    return j;
}

// A refusal ends the job where it stands, with no attempt to close the receipt. If the second of
// two sales is refused, the steps are open, items/0 and items/1, failedStep is "items/1" and
// receiptOpen is true; finishJob can then pay and close.
Outcome receiptJob(Printer &p, const std::vector<Sale> &sales, const std::vector<Payment> &pays, bool display) {
    Steps s;
    bool open = false;
    // Captures by reference, so each early return reports the steps and the open flag as they are
    // at that moment.
    auto result = [&] {
        json j = s.outcome();
        j["receiptOpen"] = open;
        return Outcome{j, 200};
    };
    if (!s.run(p, "open", [](ResultCallback cb) { return OpenFiscalReceipt(nullptr, cb, 0, 1, 0); })) return result();
    open = true;
    for (std::size_t i = 0; i < sales.size(); ++i) {
        const Sale &sale = sales[i];
        if (!s.run(p, "items/" + std::to_string(i), [&](ResultCallback cb) {
                return display ? RegisterAndDisplay(nullptr, cb, 0, sale.text.c_str(), sale.group, sale.amount)
                               : RegisterItem(nullptr, cb, 0, sale.text.c_str(), sale.group, sale.amount);
            }))
            return result();
    }
    if (!s.run(p, "subtotal", [](ResultCallback cb) { return SubTotal(nullptr, cb, 0, 0, 0); })) return result();
    for (std::size_t i = 0; i < pays.size(); ++i) {
        const Payment &pay = pays[i];
        if (!s.run(p, "payments/" + std::to_string(i),
                   [&](ResultCallback cb) { return Total(nullptr, cb, 0, pay.text.c_str(), pay.type, pay.amount); }))
            return result();
    }
    if (!s.run(p, "close", [](ResultCallback cb) { return CloseFiscalReceipt(nullptr, cb, 0, 0, 0, 0); })) return result();
    open = false;
    json j = s.outcome();
    j["receiptOpen"] = false;
    // Refers into s.list and not into j, so adding keys to j leaves it valid. A close reply with
    // fewer than two fields leaves both numbers out of the answer.
    const json &closeFields = s.list.back()["fields"];
    if (closeFields.size() >= 2) {
        j["receiptNumber"] = closeFields[0];
        j["fiscalReceiptNumber"] = closeFields[1];
    }
    return {j, 200};
}

namespace {
// The printer writes its amounts with a point whatever the locale; so does
// the C locale this program never leaves.
double parseAmountField(const std::string &s) {
    char *end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // strtod leaves end at the start when it finds no number, which gives 0 here; text after a
    // number is ignored.
    return end == s.c_str() ? 0 : v;
}
}  // namespace

Outcome finishJob(Printer &p, int type) {
    Steps s;
    if (!s.run(p, "status", [](ResultCallback cb) { return GetFiscalClosureStatus(nullptr, cb, 0, 0); }))
        return {s.outcome(), 200};
    // A copy, because the next run() overwrites s.last while the amounts are still read from here.
    const Record st = s.last;
    const bool open = !st.fields.empty() && st.fields[0] == "1";
    if (!open) {
        // The status step itself succeeded, so outcome() says ok; it is overridden because nothing
        // could be finished. Such an answer has a detail but no failedStep.
        json j = s.outcome();
        j["ok"] = false;
        j["receiptOpen"] = false;
        j["detail"] = "no fiscal receipt is open";
        return {j, 200};
    }
    const double total = st.fields.size() > 2 ? parseAmountField(st.fields[2]) : 0;
    const double paid = st.fields.size() > 3 ? parseAmountField(st.fields[3]) : 0;
    // Rounds to hundredths to drop binary noise: 20.30 - 20.10 comes out slightly below 0.2 and
    // becomes 0.2. A residue under half a hundredth becomes 0 and sends no payment.
    const double due = std::round((total - paid) * 100) / 100;
    // With nothing due the payment is skipped and the job goes straight to the close; the block is
    // entered only when a payment was sent and refused.
    if (due > 0 && !s.run(p, "payment", [&](ResultCallback cb) { return Total(nullptr, cb, 0, "", type, due); })) {
        json j = s.outcome();
        j["receiptOpen"] = true;
        return {j, 200};
    }
    const bool closed = s.run(p, "close", [](ResultCallback cb) { return CloseFiscalReceipt(nullptr, cb, 0, 0, 0, 0); });
    json j = s.outcome();
    j["receiptOpen"] = !closed;
    // The amount this job paid, not the total on the receipt; it is present even when the close
    // was refused.
    j["paid"] = due > 0 ? due : 0;
    return {j, 200};
}

// What this printer can bring back: an open non-fiscal receipt (its status
// bit tells) can be closed, the display cleared. It has no command that
// voids a fiscal receipt: an open one is left as it is, for the caller to
// finish.
Outcome resetJob(Printer &p) {
    Steps s;
    if (!s.run(p, "status", [](ResultCallback cb) { return GetStatus(nullptr, cb, 0, 0); })) return {s.outcome(), 200};
    // Kept from the first status, since the steps below replace s.last; the fiscal check at the
    // end relies on this word.
    const uint32_t word = s.last.errorWord;
    if (word & StNonfiscalOpen)
        s.run(p, "closeNonfiscal", [](ResultCallback cb) { return CloseNonfiscalReceipt(nullptr, cb, 0, 0, 0); });
    if (!s.failed) s.run(p, "clearDisplay", [](ResultCallback cb) { return ClearDisplay(nullptr, cb, 0); });
    json j = s.outcome();
    j["receiptOpen"] = (word & StFiscalOpen) != 0;
    if (word & StFiscalOpen) {
        // An open fiscal receipt makes the result not ok even when every step passed, so
        // failedStep may be absent.
        j["ok"] = false;
        j["detail"] =
            "a fiscal receipt is open and this printer cannot void it: pay and close it with "
            "POST /printers/{id}/receipts/open/finish";
    }
    return {j, 200};
}

Outcome freshStatusJob(Printer &p) {
    const Record r = p.exec([](ResultCallback cb) { return GetStatus(nullptr, cb, 0, 0); });
    json j = r.toJson();
    // Read after the exchange, so it is the status the printer keeps once that reply is in.
    j["status"] = p.status();
    return Outcome{j, 200};
}

// receiptOpen is false when the open was refused or the close succeeded, and true when a line or
// the close was refused in between.
Outcome nonfiscalJob(Printer &p, const std::vector<std::string> &lines) {
    Steps s;
    bool open = false;
    if (s.run(p, "open", [](ResultCallback cb) { return OpenNonfiscalReceipt(nullptr, cb, 0); })) {
        open = true;
        for (std::size_t i = 0; i < lines.size() && !s.failed; ++i)
            s.run(p, "lines/" + std::to_string(i),
                  [&](ResultCallback cb) { return PrintNonfiscalText(nullptr, cb, 0, lines[i].c_str()); });
        if (!s.failed && s.run(p, "close", [](ResultCallback cb) { return CloseNonfiscalReceipt(nullptr, cb, 0, 0, 0); }))
            open = false;
    }
    json j = s.outcome();
    j["receiptOpen"] = open;
    return Outcome{j, 200};
}

Outcome dateTimeJob(Printer &p) {
    const Record r = p.exec([](ResultCallback cb) { return GetDateTime(nullptr, cb, 0); });
    json j = r.toJson();
    // On a refusal or a short reply, date and time are left out instead of being sent empty.
    if (r.ok() && r.fields.size() >= 2) {
        j["date"] = r.fields[0];
        j["time"] = r.fields[1];
    }
    return Outcome{j, 200};
}

Outcome displayJob(Printer &p, const std::string &upper, const std::string &lower) {
    Steps s;
    // The && stops after a refused upper line, so the lower one is not sent and the failure stays
    // the last step.
    s.run(p, "upper", [&](ResultCallback cb) { return DisplayTextUL(nullptr, cb, 0, upper.c_str()); }) &&
        s.run(p, "lower", [&](ResultCallback cb) { return DisplayTextLL(nullptr, cb, 0, lower.c_str()); });
    return Outcome{s.outcome(), 200};
}

Outcome single(Printer &p, const std::function<int(ResultCallback)> &call) {
    const Record r = p.exec(call);
    return {r.toJson(), 200};
}

}  // namespace fpserve
