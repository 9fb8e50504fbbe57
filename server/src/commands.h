// SPDX-License-Identifier: MIT
// One exchange's result as the gateway keeps it, the ErrorWord names, the
// texts between UTF-8 and Windows-1251, and the table of command functions
// callable by name.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fpdriver.h"
#include "fpwire.h"

namespace fpserve {

using nlohmann::json;

// Every Err* bit: a command refused by the printer or lost on the line.
constexpr uint32_t kErrorMask = ErrSyntax | ErrBadCommand | ErrDateTime | ErrPrinting | ErrOverflow |
                                ErrNotAllowed | ErrRamCleared | ErrRamCleared2 | ErrNoPaper |
                                ErrNoFiscalMemory | ErrFmWrite | ErrFmFull | ErrFmWriteLocked |
                                ErrLastZReport | ErrFmLowSpace | ErrChecksum | ErrNak | ErrTimeout |
                                ErrGeneral | ErrFmGeneral;
constexpr uint32_t kLinkMask = ErrChecksum | ErrNak | ErrTimeout;

json errorNames(uint32_t word);  // the Err* bits set
json stateNames(uint32_t word);  // the St* and StatusNBitM bits set

struct Record {
    int rc = -1;  // the command function's return: -1 when the driver refused to send
    int code = 0;
    std::string name, sent, reply;  // UTF-8
    std::vector<std::string> fields;
    uint32_t errorWord = 0;
    uint8_t status[6] = {};
    double seconds = 0;
    bool ok() const { return rc == 0 && (errorWord & kErrorMask) == 0; }
    json toJson() const;
};

// UTF-8 to Windows-1251; nullopt when a character has no Windows-1251 form
// or is a control character.
std::optional<std::string> toCp1251(const std::string &utf8);
std::string fromCp1251(const char *text);

// An argument of a command called by name.
struct Arg {
    std::string text;  // Windows-1251, for strings
    double number = 0;
};

struct CommandEntry {
    const char *name;
    const char *kinds;  // one letter per argument: s text, i integer, d amount, u unsigned
    std::function<int(ResultCallback, const std::vector<Arg> &)> call;
};
const CommandEntry *findCommand(const std::string &name);
const std::vector<CommandEntry> &commandTable();

// Checks and converts the JSON arguments for <entry>; on failure the JSON
// pointer of the offending value and why.
struct ArgError {
    std::string pointer, detail;
};
std::optional<ArgError> convertArgs(const CommandEntry &entry, const json &args, std::vector<Arg> &out);

}  // namespace fpserve
