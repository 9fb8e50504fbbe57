// SPDX-License-Identifier: MIT
// The bodies of the printer endpoints: each is checked whole before anything
// is sent, and becomes the job the printer's worker thread runs.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "commands.h"
#include "printer.h"

namespace fpserve {

// A refused request, answered as application/problem+json.
struct Problem {
    int status;
    std::string title, detail, pointer;
};

using Job = std::function<Outcome(Printer &)>;
// Checks <body>: a problem, or nullopt with <job> set.
using PrepareJob = std::function<std::optional<Problem>(const json &body, Job &job)>;

std::optional<Problem> prepareFreshStatus(const json &body, Job &job);
std::optional<Problem> prepareReceipt(const json &body, Job &job);
std::optional<Problem> prepareFinish(const json &body, Job &job);
std::optional<Problem> prepareReset(const json &body, Job &job);
std::optional<Problem> prepareNonfiscal(const json &body, Job &job);
std::optional<Problem> prepareXReport(const json &body, Job &job);
std::optional<Problem> prepareZReport(const json &body, Job &job);
std::optional<Problem> prepareCash(const json &body, Job &job);
std::optional<Problem> prepareGetDateTime(const json &body, Job &job);
std::optional<Problem> prepareSetDateTime(const json &body, Job &job);
std::optional<Problem> prepareDisplay(const json &body, Job &job);
std::optional<Problem> prepareCommand(const CommandEntry &entry, const json &body, Job &job);

}  // namespace fpserve
