// SPDX-License-Identifier: MIT
// fpserve: the printers of a shop behind one HTTP/JSON service.
#include <cstdio>
#include <fstream>
#include <optional>

#include "fp_version.h"
#include "gateway.h"
#include "options.h"
#include "platform/stop_signals.h"
#include "platform/token_file.h"

using namespace fpserve;

namespace {

// The token file must be a regular file of ours that nobody else reads.
int readToken(const std::string &path, std::string &token) {
    // Checked before the file is opened, so a missing or exposed file is refused without its
    // content being read.
    const TokenFileState state = tokenFileState(path);
    if (state == TokenFileState::Missing) {
        std::fprintf(stderr, "fpserve: the token file %s cannot be read\n", path.c_str());
        return kExitToken;
    }
    if (state == TokenFileState::Exposed) {
        std::fprintf(stderr, "fpserve: the token file %s must belong to this user and be readable by it only (chmod 600)\n",
                     path.c_str());
        return kExitToken;
    }
    std::ifstream in(path);
    // Only the first line counts. getline drops the newline, and the loop below trims a carriage
    // return, spaces and tabs from the end, so a file with Windows line endings gives the same
    // token.
    std::getline(in, token);
    while (!token.empty() && (token.back() == '\r' || token.back() == ' ' || token.back() == '\t')) token.pop_back();
    // True for a file with no bytes at all, where getline fails. A blank first line reads
    // successfully and is refused by the length check instead.
    if (!in && token.empty()) {
        std::fprintf(stderr, "fpserve: the token file %s is empty\n", path.c_str());
        return kExitToken;
    }
    if (token.size() < 16) {
        std::fprintf(stderr, "fpserve: the token in %s is shorter than 16 characters\n", path.c_str());
        return kExitToken;
    }
    return kExitOk;
}

// --help and --version answer and end; so does a bad command line.
std::optional<int> parse(int argc, char **argv, Options &options) {
    // Skips the program name, so parseOptions sees the arguments alone.
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    if (!parseOptions(args, options, error)) {
        std::fprintf(stderr, "fpserve: %s\nTry fpserve --help.\n", error.c_str());
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(kHelpText, stdout);
        return kExitOk;
    }
    if (options.version) {
        std::fputs(FP_VERSION_TEXT("fpserve"), stdout);
        return kExitOk;
    }
    // No value means carry on. Any value is the exit code to end with, which lets --help end with
    // success without being taken for "continue".
    return std::nullopt;
}

// Any address but a loopback one is served only with a token.
int takeToken(const Options &options, std::string &token) {
    // A token file that is named is read and checked on a loopback address too; without one,
    // loopback goes on with an empty token.
    if (!options.tokenFile.empty()) return readToken(options.tokenFile, token);
    if (!isLoopback(options.listenHost)) {
        std::fprintf(stderr, "fpserve: listening on %s needs --token-file\n", options.listenHost.c_str());
        return kExitToken;
    }
    return kExitOk;
}

void sayListening(const Options &options, int port) {
    const bool v6 = options.listenHost.find(':') != std::string::npos;
    std::fprintf(stderr, "fpserve: listening on http://%s%s%s:%d/\n", v6 ? "[" : "", options.listenHost.c_str(),
                 v6 ? "]" : "", port);
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    if (const std::optional<int> done = parse(argc, argv, options)) return *done;
    std::string token;
    // Relies on kExitOk being 0: any other code ends the program here.
    if (const int rc = takeToken(options, token)) return rc;
    // Comes before the gateway and its printer threads exist, because on POSIX a new thread
    // inherits the signal mask of the thread that creates it.
    blockStopSignals();
    std::unique_ptr<Gateway> gateway;
    try {
        // Only construction is guarded: an exception thrown here ends with kExitState, while
        // start() and bind() run outside the try.
        gateway = std::make_unique<Gateway>(options, token);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "fpserve: %s\n", e.what());
        return kExitState;
    }
    // Runs before bind(), so tasks left by a previous run are marked before any request can
    // arrive. When bind() then fails, the return destroys a gateway that was already started.
    gateway->start();
    if (!gateway->bind()) {
        std::fprintf(stderr, "fpserve: cannot listen on %s:%d\n", options.listenHost.c_str(), options.listenPort);
        return kExitRuntime;
    }
    sayListening(options, gateway->boundPort());
    // Serves until a stop signal, or until the server ends on its own.
    serveUntilSignal([&] { gateway->serve(); },
                     [&](int sig) {
                         std::fprintf(stderr, "fpserve: stopping (signal %d)\n", sig);
                         gateway->stop();
                     });
    gateway.reset();
    return kExitOk;
}
