// SPDX-License-Identifier: MIT
// fpemu: the KL4470M printer emulator on a pseudo-terminal or a TCP port
// (on Windows, on a TCP port only).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emulator.h"
#include "fpemu_cli.h"
#include "fp_version.h"
#include "line_server.h"
#include "paper_tape.h"
#include "platform/own_console.h"
#include "platform/stop_signals.h"
#include "pty_server.h"
#include "tape_png.h"
#include "tcp_server.h"

namespace {

// The pseudo-terminal's options, refused where there is none.
#if defined(_WIN32)
const char kPosixOnly[] = " is POSIX-only (it is about the pseudo-terminal); on Windows use --tcp [HOST:]PORT";
#endif

// Runs the emulator as a command-line program: options become printer state, fault rules and
// settings, and then a line server answers the host until it is stopped. parseArguments offers
// each option to a row of handlers; state and faults go straight into the one Emulator, the rest
// waits in Settings. run() then installs the stop signals, opens the paper, makes the server and
// serves, in that order, so that a wrong option ends the program before a file or a line is
// opened. Exit codes travel back as plain return values up to main.
const char kHelp[] =
    "Usage: fpemu [OPTION]...\n"
#if defined(_WIN32)
    "Emulates a KL4470M fiscal printer with a network port: on Windows,\n"
    "fpemu --tcp [HOST:]PORT is the only way to run it. Point the console or\n"
    "fprun at socket://HOST:PORT. Ctrl-C or Ctrl-Break ends it.\n"
    "\n"
    "On POSIX systems it also runs on a pseudo-terminal; the options marked\n"
    "(POSIX-only) below are about that terminal and are refused here.\n"
    "\n"
#else
    "Emulates a KL4470M fiscal printer on a pseudo-terminal. Prints the path of\n"
    "the terminal's slave side on standard output (one line) and answers the\n"
    "requests written to it until SIGINT, SIGTERM, SIGHUP or SIGQUIT. Point the\n"
    "driver at it with FPDRIVER_COMn=<path>. The options marked (POSIX-only)\n"
    "are refused by fpemu for Windows, which runs on TCP only.\n"
    "\n"
#endif
    "Line:\n"
    "  --link PATH            keep a symlink PATH to the slave side: a new name,\n"
    "                         or an existing symlink (replaced atomically); a\n"
    "                         file or directory there is refused. Removed on\n"
    "                         exit if it is still the one made here (POSIX-only)\n"
    "  --tcp [HOST:]PORT      listen on TCP instead, as a printer with a network\n"
    "                         port: one client at a time, the bytes as on the\n"
    "                         wire (HOST defaults to 127.0.0.1; PORT 0 picks a\n"
    "                         free one); prints the address it listens on\n"
    "  --speed N              the printer's line speed in baud (1200 to 230400):\n"
    "                         requests sent while the terminal is set to another\n"
    "                         speed go unanswered (default: any speed)\n"
    "                         (POSIX-only)\n"
    "  --verbose              log the bytes and requests to standard error, and\n"
    "                         replies dropped because the host does not read\n"
    "                         (more than 64 KiB waiting)\n"
    "  --pace                 move bytes at the speed the host set on the line\n"
    "                         (10 bits a byte), as a serial line would: a request\n"
    "                         is taken once its last byte would have arrived, and\n"
    "                         each reply byte is delivered when it would have\n"
    "                         crossed the wire (POSIX-only)\n"
    "\n"
    "Paper:\n"
    "  --paper FILE           append what the printer prints to FILE as it is\n"
    "                         printed (UTF-8 text, 40 characters a line, each\n"
    "                         document closed by a cut line; changes of the\n"
    "                         customer display as a two-line box); - for\n"
    "                         standard output, after the terminal's path\n"
    "  --paper-png DIR        also save each finished document as a PNG image\n"
    "                         DIR/NNNN-KIND.png (needs the pictures module,\n"
    "                         Debian package fpemu-pictures)\n"
    "\n"
    "Printer state at start:\n"
    "  --no-serial            serial number not set\n"
    "  --no-fiscal-memory     fiscal memory not formatted\n"
    "  --no-fiscal-number     fiscal number not set (printer not fiscalised)\n"
    "  --fiscal-open          a fiscal receipt is open\n"
    "  --nonfiscal-open       a non-fiscal receipt is open\n"
    "  --no-paper             out of paper: printing commands are refused\n"
    "\n"
    "Faults:\n"
    "  --fault KIND[:CMD[:OCCURRENCE[:PARAM]]]\n"
    "                         misbehave on command code CMD (* or empty: any\n"
    "                         code), on its OCCURRENCE-th request (counted from 1;\n"
    "                         0 or empty: every time). Repeatable; the first\n"
    "                         matching rule applies. KIND and its PARAM:\n"
    "                           nak           answer 15h; the command is not\n"
    "                                         carried out\n"
    "                           silence       answer nothing; not carried out\n"
    "                           bad-checksum  carried out, reply checksum wrong\n"
    "                           early-etx     carried out, reply cut by 03h\n"
    "                                         after two checksum digits\n"
    "                           busy          PARAM (3, at most 10000) 16h\n"
    "                                         bytes 60 ms apart, then the reply\n"
    "                           split         the reply in three pieces PARAM\n"
    "                                         (100, at most 600000) ms apart\n"
    "                           late          the reply after PARAM (1000, at\n"
    "                                         most 600000) ms\n"
    "                           error-bits    set the ErrorWord bits PARAM\n"
    "                                         (0x08000000) in the status bytes;\n"
    "                                         with an error bit among them the\n"
    "                                         command is refused\n"
    "                           garbage       PARAM (16, at most 4096) noise\n"
    "                                         bytes instead of a reply; not\n"
    "                                         carried out\n"
    "                           flood         16h every PARAM (60, at most\n"
    "                                         60000) ms and no reply, until the\n"
    "                                         host writes again; not carried out\n"
    "                           port-gone     no answer, and the terminal is\n"
    "                                         closed: fpemu ends\n"
    "                         PARAM is decimal or 0x-hex. Example:\n"
    "                           --fault nak:62:1 --fault error-bits:48::0x08000020\n"
    "  --random-faults SEED:RATE\n"
    "                         besides the rules, hit each request with\n"
    "                         probability RATE (0..1) by a fault drawn from a\n"
    "                         generator seeded with SEED (0..4294967295; every\n"
    "                         kind but port-gone and flood)\n"
    "\n"
    "  --help                 show this text and exit\n"
    "  --version              show the version and licence and exit\n"
    "\n"
    "Exit status: 0 when stopped by a signal or after port-gone, 1 on a system\n"
    "error, 2 on a wrong option (a --link onto a file or directory included).\n";

// Returns the exit code so that a caller can tell the error and leave in one statement. The value
// is passed up unchanged through the option handlers and parseArguments.
int usage(const std::string &why) {
    std::fprintf(stderr, "fpemu: %s\nTry 'fpemu --help'.\n", why.c_str());
    return 2;
}

// What the command line asks for besides the printer's state and faults,
// which go straight to the emulator.
struct Settings {
    bool verbose = false;
    // Empty means that no --tcp was given, and makeServer chooses the attachment by that alone.
    std::string tcpAddress;
    // An empty string turns the text or the pictures off; a paperPath of - stands for standard
    // output.
    std::string paperPath, pngDir;
    fpemu::PtyServer::Options pty;  // refused on Windows with the options
};

// What one option did: taken, or not one of this group's; otherwise the
// exit code to end with.
constexpr int kTaken = -1;
// Both markers are negative, so neither can be mistaken for the exit codes 0 and 2 that the option
// handlers return.
constexpr int kNotMine = -2;

// The command line, one option at a time.
class Args {
public:
    Args(int argc, char **argv) : argc_(argc), argv_(argv) {}
    // The index moves before the read, so the first call skips the program's name in argv[0].
    bool next() {
        if (++i_ >= argc_) return false;
        option = argv_[i_];
        return true;
    }
    // The option's value, the next argument; false when there is none.
    bool value(std::string *out) {
        // With no argument left the index and *out stay as they were. Otherwise the next argument
        // is taken whatever it looks like: after --link, the text --pace would be the path.
        if (i_ + 1 >= argc_) return false;
        *out = argv_[++i_];
        return true;
    }
    // value() moves the index but leaves this string alone, so a handler's reference to it stays
    // good, and still names the option, after the value has been taken.
    std::string option;

private:
    int argc_;
    char **argv_;
    int i_ = 0;
};

// The unnamed parameters give this handler the signature it must share with the others in
// parseArguments' list. Its 0 is an exit code, not a sign to carry on: arguments after --help are
// not looked at.
int infoOption(Args &args, fpemu::Emulator &, Settings &) {
    if (args.option == "--help" || args.option == "-h") {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (args.option == "--version") {
        std::fputs(FP_VERSION_TEXT("fpemu"), stdout);
        return 0;
    }
    return kNotMine;
}

#if !defined(_WIN32)
int speedOption(const std::string &v, Settings &settings) {
    char *end = nullptr;
    const unsigned long baud = std::strtoul(v.c_str(), &end, 10);
    // The range is tested before the cast. Where unsigned long has 64 bits, 4294976896 would
    // otherwise be cut to 9600 and pass as a known speed.
    if (v.empty() || *end || baud > 0xffffffffUL || !fpemu::PtyServer::knownSpeed(static_cast<uint32_t>(baud)))
        return usage("--speed takes 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 or 230400, not '" + v +
                     "'");
    settings.pty.speed = static_cast<uint32_t>(baud);
    return kTaken;
}
#endif

// Mostly stores what was asked for. The form of the TCP address is checked later in makeServer,
// and the link path once all options have been read; a speed is checked at once.
int lineOption(Args &args, fpemu::Emulator &, Settings &settings) {
    const std::string &a = args.option;
    std::string v;
    if (a == "--tcp") {
        // An empty argument is refused as well, since an empty address would later read as if
        // --tcp had not been given.
        if (!args.value(&v) || v.empty()) return usage("--tcp needs [HOST:]PORT");
        settings.tcpAddress = v;
    } else if (a == "--verbose" || a == "-v") {
        settings.verbose = true;
#if defined(_WIN32)
    } else if (a == "--link" || a == "--speed" || a == "--pace") {
        return usage(a + kPosixOnly);
#else
    } else if (a == "--link") {
        if (!args.value(&v) || v.empty()) return usage("--link needs a path");
        settings.pty.linkPath = v;
    } else if (a == "--speed") {
        if (!args.value(&v)) return usage("--speed needs a number of baud");
        return speedOption(v, settings);
    } else if (a == "--pace") {
        settings.pty.pace = true;
#endif
    } else {
        return kNotMine;
    }
    return kTaken;
}

int paperOption(Args &args, fpemu::Emulator &, Settings &settings) {
    std::string v;
    if (args.option == "--paper") {
        if (!args.value(&v) || v.empty()) return usage("--paper needs a file name or -");
        settings.paperPath = v;
        return kTaken;
    }
    if (args.option == "--paper-png") {
        if (!args.value(&v) || v.empty()) return usage("--paper-png needs a folder");
        std::string why;
        // The module is tried while options are still being read, so that a missing one is told as
        // a wrong option with exit code 2. The factory itself is not kept; picturesIn asks for it
        // again.
        if (!fpemu::LoadTapePngFactory(&why)) return usage("--paper-png: " + why);
        settings.pngDir = v;
        return kTaken;
    }
    return kNotMine;
}

// Changes the emulator's state directly, before any request can arrive. Options that contradict
// each other are not noticed here, because the second may still be to come; parseArguments
// compares the flags at the end.
int stateOption(Args &args, fpemu::Emulator &emulator, Settings &) {
    const std::string &a = args.option;
    fpemu::PrinterState &state = emulator.state();
    if (a == "--no-serial") {
        state.serialNumberSet = false;
    } else if (a == "--no-fiscal-memory") {
        state.fmFormatted = false;
    } else if (a == "--no-fiscal-number") {
        state.fiscalNumberSet = false;
    } else if (a == "--fiscal-open") {
        state.fiscalOpen = true;
        // The counter moves together with the flag, so the receipt that is open at the start is
        // itself counted: 0 becomes 1.
        state.receiptCount += 1;
    } else if (a == "--nonfiscal-open") {
        state.nonfiscalOpen = true;
        state.receiptCount += 1;
    } else if (a == "--no-paper") {
        state.noPaper = true;
    } else {
        return kNotMine;
    }
    return kTaken;
}

int randomFaultsOption(const std::string &v, fpemu::Emulator &emulator) {
    size_t colon = v.find(':');
    // Without a colon, substr(0, npos) takes the whole text as the seed and the rate stays empty,
    // which the test below refuses. 7:0.25 gives the seed text 7 and the rate text 0.25.
    std::string seedText = v.substr(0, colon);
    std::string rateText = colon == std::string::npos ? std::string() : v.substr(colon + 1);
    char *seedEnd = nullptr, *rateEnd = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good seed look bad.
    errno = 0;
    unsigned long long seed = std::strtoull(seedText.c_str(), &seedEnd, 0);
    const bool seedOk = !seedText.empty() && *seedEnd == 0 && errno == 0 && seedText[0] != '-' &&
                        seedText[0] != '+' && seed <= 0xFFFFFFFFull;
    double rate = std::strtod(rateText.c_str(), &rateEnd);
    // The range is written as a negated "inside" test so that NaN, which strtod accepts as text,
    // is refused too: every ordered comparison with it is false, while rate < 0 || rate > 1 would
    // let it through.
    if (!seedOk || rateText.empty() || *rateEnd || !(rate >= 0 && rate <= 1))
        return usage("--random-faults wants SEED:RATE with SEED from 0 to 4294967295 and RATE from 0 "
                     "to 1, not '" + v + "'");
    emulator.setRandomFaults(static_cast<uint32_t>(seed), rate);
    return kTaken;
}

// Rules reach the emulator in the order of the command line. That order counts, since the first
// rule that matches a request is the one applied: a narrow rule has to be given before a general
// one that covers the same code.
int faultOption(Args &args, fpemu::Emulator &emulator, Settings &) {
    std::string v;
    if (args.option == "--fault") {
        if (!args.value(&v)) return usage("--fault needs a rule");
        std::string why;
        auto rule = fpemu::parseFaultRule(v, &why);
        // The rule is checked in full before addFault, so the emulator never receives a half-read
        // one; the parser's reason becomes the message as it stands.
        if (!rule) return usage(why);
        emulator.addFault(*rule);
        return kTaken;
    }
    if (args.option == "--random-faults") {
        if (!args.value(&v)) return usage("--random-faults needs SEED:RATE");
        return randomFaultsOption(v, emulator);
    }
    return kNotMine;
}

// Takes the command line into <emulator> and <settings>: kTaken, or the
// exit code (help, version, a wrong option).
int parseArguments(int argc, char **argv, fpemu::Emulator &emulator, Settings &settings) {
    Args args(argc, argv);
    while (args.next()) {
        int done = kNotMine;
        // The handlers share one signature, so the braced list deduces a single function pointer
        // type; a new group must match it. The walk stops at the first handler that answers with
        // anything but kNotMine, be it success or an exit code.
        for (auto group : {infoOption, lineOption, paperOption, stateOption, faultOption})
            if ((done = group(args, emulator, settings)) != kNotMine) break;
        if (done == kNotMine) return usage("unknown option '" + args.option + "'");
        // Compared with kTaken rather than with 0, because 0 is the exit code of --help and
        // --version and has to end the run as well.
        if (done != kTaken) return done;
    }
    const fpemu::PrinterState &state = emulator.state();
    // Tested after the loop because the two options may come in either order, and each alone is
    // valid.
    if (state.fiscalOpen && state.nonfiscalOpen) return usage("a fiscal and a non-fiscal receipt cannot both be open");
#if defined(_WIN32)
    if (settings.tcpAddress.empty()) return usage("on Windows fpemu runs on TCP only: give --tcp [HOST:]PORT");
#else
    // linkRefusal answers with an empty string when it has no objection. The question is asked
    // whenever a link was given, even if --tcp is there too.
    if (!settings.pty.linkPath.empty())
        if (std::string why = fpemu::PtyServer::linkRefusal(settings.pty.linkPath); !why.empty()) return usage(why);
#endif
    return kTaken;
}

// The paper: text appended as it is printed, pictures per document.
class Paper {
public:
    // Attaches a tape to <emulator> when one is asked for; false after an
    // error, told already.
    bool open(const Settings &settings, fpemu::Emulator &emulator) {
        if (settings.paperPath == "-") {
            // Standard output is only borrowed here; finish() tells it apart from a file opened
            // below and leaves it open.
            file_ = stdout;
        } else if (!settings.paperPath.empty()) {
            // Append mode keeps what earlier runs put in the file.
            file_ = std::fopen(settings.paperPath.c_str(), "a");
            if (!file_) {
                std::fprintf(stderr, "fpemu: %s: %s\n", settings.paperPath.c_str(), std::strerror(errno));
                return false;
            }
        }
        fpemu::PaperTape::DocumentSink pictures = picturesIn(settings.pngDir);
        // With neither text nor pictures asked for, no tape is made and tape_ stays null, which
        // finish() allows for. This is success, not an error.
        if (!file_ && !pictures) return true;
        tape_ = std::make_unique<fpemu::PaperTape>(
            [file = file_](std::string_view text) {
                // The pointer is null when only pictures were asked for; the tape still calls this
                // sink with the text. The lambda holds its own copy of the pointer, so resetting
                // file_ later does not change what it sees.
                if (!file) return;
                std::fwrite(text.data(), 1, text.size(), file);
                // Flushed after each piece, so that whoever follows the file sees the text as it
                // is printed and not when the buffer fills.
                std::fflush(file);
            },
            pictures);
        tape_->attach(emulator);
        return true;
    }

    // The printer has stopped: what it still owes goes on the paper.
    void finish() {
        // The tape comes first: what it still has to write goes through the file that the next
        // line closes.
        if (tape_) tape_->finish();
        if (file_ && file_ != stdout) std::fclose(file_);
        // Cleared so that a second call cannot close the same file twice.
        file_ = nullptr;
    }

private:
    // Gives an empty sink when no folder is set or no picture writer can be made; open() then goes
    // on with the text alone, or with no tape at all if there is no text either.
    fpemu::PaperTape::DocumentSink picturesIn(const std::string &dir) {
        if (dir.empty()) return {};
        fpemu::TapePngFactory *make = fpemu::LoadTapePngFactory(nullptr);
        if (!make) return {};
        png_.reset(make(dir.c_str()));
        if (!png_) return {};
        // The lambda borrows the writer through a bare pointer while png_ keeps ownership, so the
        // sink may be called only as long as this Paper exists.
        return [png = png_.get()](const fpemu::PaperDocument &document) {
            std::string error;
            // A picture that cannot be written is told on standard error and nothing more: the
            // printer goes on answering and the next document is tried again.
            if (!png->write(document, nullptr, &error)) std::fprintf(stderr, "fpemu: %s\n", error.c_str());
        };
    }

    std::FILE *file_ = nullptr;
    // Must stay declared before tape_. Members are destroyed in reverse order, so the tape, whose
    // sink points at this object, goes first.
    std::unique_ptr<fpemu::TapePictures> png_;
    std::unique_ptr<fpemu::PaperTape> tape_;
};

// HOST:PORT, [HOST]:PORT or PORT; false for anything else.
bool tcpEndpoint(const std::string &address, fpemu::TcpServer::Options *tcp) {
    // The split is at the last colon because an IPv6 host has colons of its own: [::1]:4001 gives
    // the port 4001 and the host [::1], which loses its brackets below. A bare 4001 leaves
    // tcp->host at its default.
    const size_t colon = address.rfind(':');
    tcp->port = colon == std::string::npos ? address : address.substr(colon + 1);
    if (colon != std::string::npos) tcp->host = address.substr(0, colon);
    if (tcp->host.size() > 1 && tcp->host.front() == '[' && tcp->host.back() == ']')
        tcp->host = tcp->host.substr(1, tcp->host.size() - 2);
    // The order of the tests matters: stoul throws on text without digits and on overflow, and by
    // the time it runs there are one to five digits. 65535 passes and 65536 does not; 0 is allowed
    // and leaves the choice of port to the system.
    return !(tcp->port.empty() || tcp->port.find_first_not_of("0123456789") != std::string::npos ||
             tcp->port.size() > 5 || std::stoul(tcp->port) > 65535);
}

// The attachment the command line asks for: a TCP port, or else the
// pseudo-terminal. Null with <code> set after a wrong address.
std::unique_ptr<fpemu::LineServer> makeServer(fpemu::Emulator &emulator, const Settings &settings, int *code) {
    if (!settings.tcpAddress.empty()) {
        fpemu::TcpServer::Options tcp;
        tcp.verbose = settings.verbose;
        if (tcpEndpoint(settings.tcpAddress, &tcp)) return std::make_unique<fpemu::TcpServer>(emulator, tcp);
        *code = usage("--tcp wants [HOST:]PORT, not '" + settings.tcpAddress + "'");
        return nullptr;
    }
#if defined(_WIN32)
    *code = 2;  // refused with the options already
    return nullptr;
#else
    // A copy, since settings is const here and verbose is kept outside the terminal's own options,
    // being common to both attachments.
    fpemu::PtyServer::Options pty = settings.pty;
    pty.verbose = settings.verbose;
    return std::make_unique<fpemu::PtyServer>(emulator, pty);
#endif
}

// Opens the line, tells where it is on standard output, serves until
// stopped; the exit code.
int serve(fpemu::LineServer &server, const volatile sig_atomic_t *stop, int wakeRead) {
    // The caller's stop flag and wake descriptor are only passed through to the server's run(). A
    // failure to open gives exit code 1, a system error, as opposed to 2 for wrong options.
    std::string error;
    if (!server.open(&error)) {
        std::fprintf(stderr, "fpemu: %s\n", error.c_str());
        return 1;
    }
    // Printed only once open() has succeeded, because the terminal's path, or the port chosen for
    // PORT 0, does not exist before.
    std::printf("%s\n", server.where().c_str());
    // Standard output is usually block buffered when it goes to a pipe, and run() does not return
    // until the end; without the flush, a script waiting for this line could wait for as long as
    // fpemu runs.
    std::fflush(stdout);
    return server.run(stop, wakeRead);
}

// What a double click shows before it waits for a key.
const char kDoubleClicked[] =
    "fpemu is the KL4470M fiscal printer emulator: it answers as the printer\n"
    "does, on a TCP port, so that the test console, fprun and programs that\n"
    "use the driver can be tried with no printer at hand. It is a console\n"
    "program: open a command prompt in this folder and start it with the\n"
    "port to listen on, for example\n"
    "\n"
    "  fpemu --tcp 127.0.0.1:4001\n"
    "\n"
    "then choose the port socket://127.0.0.1:4001 in fpconsole.exe, or run\n"
    "\n"
    "  fprun --port socket://127.0.0.1:4001 --no-fiscal\n"
    "\n"
    "fpemu --help lists its faults, its paper and the printer's state at start.\n";

// The order of the locals matters: they are destroyed in reverse, so the server goes before the
// paper, and both go before the emulator they were attached to.
int run(int argc, char **argv) {
    fpemu::Emulator emulator;
    Settings settings;
    if (const int code = parseArguments(argc, argv, emulator, settings); code != kTaken) return code;
    int wakeRead = -1;
    // Asked for before the line is opened and announced, so that a program which reads the path
    // may stop fpemu straight away.
    const volatile sig_atomic_t *stop = fpemu::CatchStopSignals(&wakeRead);
    if (!stop) return 1;
    Paper paper;
    if (!paper.open(settings, emulator)) return 1;
    // makeServer writes this only when it returns null; otherwise the result of serve() replaces
    // it.
    int code = 0;
    std::unique_ptr<fpemu::LineServer> server = makeServer(emulator, settings, &code);
    if (!server) return code;
    code = serve(*server, stop, wakeRead);
    // Comes after serve(), when no further request can add to the tape, and is reached whether
    // serving ended well or with an error.
    paper.finish();
    return code;
}

}  // namespace

// A console of fpemu's own (a double click on Windows) is kept open until a
// key is pressed, with a word on how fpemu is run.
int main(int argc, char **argv) {
    // Without arguments there is no command line to correct, so the introduction is shown in place
    // of an error. Both conditions are needed: started bare from a shell on POSIX, fpemu goes on
    // to serve its pseudo-terminal.
    if (argc == 1 && fpemu::OwnConsole()) {
        std::fputs(kDoubleClicked, stderr);
        std::fputs("\nPress any key to close this window.\n", stderr);
        fpemu::WaitForKey();
        return 2;
    }
    const int code = run(argc, argv);
    // Only a failure waits for a key, since the window would close together with the error message
    // in it. A normal end, code 0, returns at once.
    if (code != 0 && fpemu::OwnConsole()) {
        std::fprintf(stderr,
                     "\nfpemu is run from a command prompt, for example:\n"
                     "  fpemu --tcp 127.0.0.1:4001\n"
                     "and the console is pointed at socket://127.0.0.1:4001.\n"
                     "Press any key to close this window.\n");
        fpemu::WaitForKey();
    }
    return code;
}
