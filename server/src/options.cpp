// SPDX-License-Identifier: MIT
#include "options.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <type_traits>

namespace fpserve {

const char kHelpText[] =
    "Usage: fpserve --printer ID=PORT[@BAUD] [OPTION]...\n"
    "Serves KL4470M fiscal printers over HTTP/1.1 with JSON bodies: a queue and a\n"
    "worker thread per printer, tasks kept in SQLite so that a request repeated\n"
    "with its Idempotency-Key never prints twice. GET / is an admin page,\n"
    "GET /openapi.json describes every endpoint.\n"
    "\n"
    "  --printer ID=PORT[@BAUD]  a printer (repeatable): ID of letters, digits, '-'\n"
    "                         and '_'; PORT as COMn, a device path,\n"
    "                         socket://host:port or rfc2217://host:port;\n"
    "                         BAUD 19200 unless given\n"
    "  --listen HOST:PORT     address to listen on (127.0.0.1:8470); any address\n"
    "                         but a loopback one needs --token-file\n"
    "  --state DIR            folder of the task store tasks.sqlite\n"
    "                         ($STATE_DIRECTORY, else the current folder)\n"
    "  --token-file FILE      every request needs Authorization: Bearer <the\n"
    "                         file's first line>; the file must be readable by\n"
    "                         its owner only\n"
    "  --allow-origin ORIGIN  a web origin allowed to call (repeatable); others\n"
    "                         get no CORS headers and may not change anything\n"
    "  --host-name NAME       a Host name besides the listening address and the\n"
    "                         loopback names (repeatable)\n"
    "  --trace DIR            write each printer's line trace to DIR/ID.trace\n"
    "  --keep-days N          days a finished task is kept (30)\n"
    "  --wait MS              how long a request waits for its task before it\n"
    "                         answers 202 (10000; ?wait= per request, at most 120000)\n"
    "  --queue N              tasks waiting per printer before 429 (64)\n"
    "  --threads N            connections served at once (64): each open\n"
    "                         connection, waiting or idle, holds one\n"
    "  --keep-alive S         seconds an idle connection is kept open (5); idle\n"
    "                         ones are closed at once when fpserve stops\n"
    "  --offline-wait MS      how long a queued task waits for an offline printer\n"
    "                         before it ends with 503 (30000)\n"
    "  --reopen MS            how often a lost port is opened again (3000)\n"
    "  --config FILE          read options from FILE: one \"name = value\" a line,\n"
    "                         the names of the long options, # comments\n"
    "  --help                 show this text and exit\n"
    "  --version              show the version and exit\n"
    "\n"
    "Exit status: 0 stopped by SIGTERM or SIGINT, 1 the address could not be\n"
    "listened on, 64 a bad command line or configuration, 66 the token file is\n"
    "missing, empty or readable by others, 73 the task store could not be opened.\n";

bool isLoopback(const std::string &host) {
    return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

namespace {

bool parseInt(const std::string &s, long lo, long hi, long &out) {
    if (s.empty()) return false;
    char *end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (*end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

bool parsePrinter(const std::string &v, PrinterConfig &p, std::string &error) {
    const auto eq = v.find('=');
    if (eq == std::string::npos || eq == 0 || eq > 32) {
        error = "--printer wants ID=PORT[@BAUD]: " + v;
        return false;
    }
    p.id = v.substr(0, eq);
    for (char c : p.id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') {
            error = "a printer id has letters, digits, '-' and '_' only: " + p.id;
            return false;
        }
    p.port = v.substr(eq + 1);
    const auto at = p.port.rfind('@');
    if (at != std::string::npos) {
        long baud;
        if (!parseInt(p.port.substr(at + 1), 50, 4000000, baud)) {
            error = "a bad speed in " + v;
            return false;
        }
        p.baud = static_cast<int>(baud);
        p.port.resize(at);
    }
    if (p.port.empty()) {
        error = "no port in " + v;
        return false;
    }
    return true;
}

bool readConfig(const std::string &path, std::vector<std::string> &args, std::string &error, int depth) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the configuration file " + path;
        return false;
    }
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        auto trim = [](std::string s) {
            const auto b = s.find_first_not_of(" \t\r");
            const auto e = s.find_last_not_of(" \t\r");
            return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
        };
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        const auto eq = line.find('=');
        std::string name = trim(line.substr(0, eq));
        if (name == "config" || depth > 0) {
            error = path + ":" + std::to_string(n) + ": a configuration file does not name another";
            return false;
        }
        args.push_back("--" + name);
        if (eq != std::string::npos) args.push_back(trim(line.substr(eq + 1)));
    }
    return true;
}


// What an option does with its value; false with <error> set when it refuses it.
using TakeOption = bool (*)(Options &o, const std::string &option, const std::string &value, std::string &error);

bool badValue(const std::string &option, const std::string &value, std::string &error) {
    error = "unknown option or bad value: " + option + " " + value;
    return false;
}

template <auto member, long lo, long hi>
bool takeNumber(Options &o, const std::string &option, const std::string &value, std::string &error) {
    long n;
    if (!parseInt(value, lo, hi, n)) return badValue(option, value, error);
    o.*member = static_cast<std::remove_reference_t<decltype(o.*member)>>(n);
    return true;
}

template <std::string Options::*member>
bool takeText(Options &o, const std::string &, const std::string &value, std::string &) {
    o.*member = value;
    return true;
}

template <std::vector<std::string> Options::*member>
bool addText(Options &o, const std::string &, const std::string &value, std::string &) {
    (o.*member).push_back(value);
    return true;
}

bool takePrinter(Options &o, const std::string &, const std::string &value, std::string &error) {
    PrinterConfig p;
    if (!parsePrinter(value, p, error)) return false;
    for (const PrinterConfig &other : o.printers)
        if (other.id == p.id) {
            error = "two printers named " + p.id;
            return false;
        }
    o.printers.push_back(p);
    return true;
}

bool takeListen(Options &o, const std::string &, const std::string &v, std::string &error) {
    const auto colon = v.rfind(':');
    long number;
    if (colon == std::string::npos || !parseInt(v.substr(colon + 1), 0, 65535, number)) {
        error = "--listen wants HOST:PORT: " + v;
        return false;
    }
    o.listenHost = v.substr(0, colon);
    if (o.listenHost.size() > 2 && o.listenHost.front() == '[' && o.listenHost.back() == ']')
        o.listenHost = o.listenHost.substr(1, o.listenHost.size() - 2);
    o.listenPort = static_cast<int>(number);
    return true;
}

struct OptionRule {
    const char *name;
    TakeOption take;
};

const OptionRule kOptionRules[] = {
    {"--printer", takePrinter},
    {"--listen", takeListen},
    {"--state", takeText<&Options::stateDir>},
    {"--token-file", takeText<&Options::tokenFile>},
    {"--allow-origin", addText<&Options::allowOrigins>},
    {"--trace", takeText<&Options::traceDir>},
    {"--host-name", addText<&Options::hostNames>},
    {"--keep-days", takeNumber<&Options::keepDays, 1, 36500>},
    {"--wait", takeNumber<&Options::waitMs, 0, 120000>},
    {"--queue", takeNumber<&Options::queueMax, 1, 100000>},
    {"--threads", takeNumber<&Options::threads, 4, 4096>},
    {"--keep-alive", takeNumber<&Options::keepAliveSeconds, 1, 3600>},
    {"--offline-wait", takeNumber<&Options::offlineWaitMs, 0, 3600000>},
    {"--reopen", takeNumber<&Options::reopenMs, 100, 600000>},
};

const OptionRule *findRule(const std::string &name) {
    for (const OptionRule &rule : kOptionRules)
        if (name == rule.name) return &rule;
    return nullptr;
}

// The command line with the lines of the file --config names in its place.
bool expandConfig(const std::vector<std::string> &argsIn, std::vector<std::string> &args, std::string &error) {
    for (std::size_t i = 0; i < argsIn.size(); ++i) {
        if (argsIn[i] != "--config") {
            args.push_back(argsIn[i]);
            continue;
        }
        if (i + 1 >= argsIn.size()) {
            error = "--config needs a file";
            return false;
        }
        if (!readConfig(argsIn[++i], args, error, 0)) return false;
    }
    return true;
}

bool takeAll(const std::vector<std::string> &args, Options &o, std::string &error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--help" || a == "--version") {
            (a == "--help" ? o.help : o.version) = true;
            continue;
        }
        if (a.rfind("--", 0) != 0) {
            error = "unexpected argument: " + a;
            return false;
        }
        if (i + 1 >= args.size()) {
            error = a + " needs a value";
            return false;
        }
        const std::string &v = args[++i];
        const OptionRule *rule = findRule(a);
        if (!rule) return badValue(a, v, error);
        if (!rule->take(o, a, v, error)) return false;
    }
    return true;
}

// What every printer takes from the options that apply to all of them.
void applyToPrinters(Options &o) {
    for (auto &p : o.printers) {
        p.maxQueue = o.queueMax;
        p.offlineWait = std::chrono::milliseconds(o.offlineWaitMs);
        p.reopenEvery = std::chrono::milliseconds(o.reopenMs);
        if (!o.traceDir.empty()) p.traceFile = o.traceDir + "/" + p.id + ".trace";
    }
}

}  // namespace

bool parseOptions(const std::vector<std::string> &argsIn, Options &o, std::string &error) {
    std::vector<std::string> args;
    if (!expandConfig(argsIn, args, error)) return false;
    if (const char *s = std::getenv("STATE_DIRECTORY")) o.stateDir = s;
    if (!takeAll(args, o, error)) return false;
    applyToPrinters(o);
    if (o.stateDir.empty()) o.stateDir = ".";
    if (!o.help && !o.version && o.printers.empty()) {
        error = "no --printer given";
        return false;
    }
    return true;
}

}  // namespace fpserve
