// SPDX-License-Identifier: MIT
// fpserve's command line and configuration file.
#pragma once

#include <string>
#include <vector>

#include "printer.h"

namespace fpserve {

// Exit codes (also in --help and the README).
enum ExitCode {
    kExitOk = 0,          // stopped by SIGTERM or SIGINT
    kExitRuntime = 1,     // the listening socket could not be bound
    kExitUsage = 64,      // a bad command line or configuration file
    kExitToken = 66,      // the token file is missing, empty or readable by others
    kExitState = 73,      // the state folder or the task store could not be opened
};

struct Options {
    std::vector<PrinterConfig> printers;
    std::string listenHost = "127.0.0.1";
    int listenPort = 8470;
    std::string stateDir;
    std::string tokenFile;
    std::string traceDir;
    std::vector<std::string> allowOrigins;
    std::vector<std::string> hostNames;
    int keepDays = 30;
    int waitMs = 10000;     // how long a request waits for its task by default
    int maxWaitMs = 120000;
    int threads = 64;
    int keepAliveSeconds = 5;  // an idle connection is closed after this
    std::size_t queueMax = 64;
    int offlineWaitMs = 30000;
    int reopenMs = 3000;
    bool help = false, version = false;
};

extern const char kHelpText[];

// Parses argv (and the files --config names); on error returns false with
// the message in <error>.
bool parseOptions(const std::vector<std::string> &args, Options &out, std::string &error);
bool isLoopback(const std::string &host);

}  // namespace fpserve
