/* SPDX-License-Identifier: MIT */
/* A program outside the tree that uses the installed driver: built as C
 * through pkg-config, and as C and C++ through find_package(fpdriver). It is
 * written in the common subset of C and C++ so that one source serves all. */
#include <fpdriver.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;
static int delivered = 0;
static RetData last;

#define CHECK(cond)                                                              \
    do {                                                                         \
        if (!(cond)) {                                                           \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                          \
        }                                                                        \
    } while (0)

static int traceLines = 0;
static void FPCALLBACK onTraceLine(void *user, const char *line) {
    if (line != NULL && strstr(line, " open ") != NULL) ++*(int *)user;
}

static void onResult(RetData *result) {
    ++delivered;
    last = *result;
}

int main(void) {
    /* The name of a code without one: "Неверная команда" in Windows-1251. */
    static const char unknown[] =
        "\xCD\xE5\xE2\xE5\xF0\xED\xE0\xFF \xEA\xEE\xEC\xE0\xED\xE4\xE0";
    const char *name = CmdDescription(62);
    CHECK(name != NULL && name[0] != '\0');
    CHECK(name != NULL && strcmp(name, unknown) != 0);
    CHECK(strcmp(CmdDescription(1), unknown) == 0);

    CHECK(SetDecimals(3) == 0);
    CHECK(SetDecimals(4) == -1);

    /* Nothing opened yet: a command is refused and nothing is delivered. */
    CHECK(GetDateTime(NULL, onResult, 5) == -1);
    CHECK(delivered == 0);

    /* The test points COM7 at a path that does not exist. The driver is
     * ready all the same; the exchange on the dead handle times out. */
    CHECK(InitFPport(7, 19200) == -1);
    CHECK(GetRSId() == -1);
    CHECK(ServiceInputOutput(NULL, onResult, 5, 10.0) == 0);
    CHECK(delivered == 1);
    CHECK(last.CmdCode == 70 && last.UserParam == 5 && last.ErrorWord == ErrTimeout);
    CHECK(last.SentData != NULL && strcmp(last.SentData, "10.00") == 0);

    /* The fast end of the wait: returns the previous setting; a dead line
     * still ends in a time-out. */
    CHECK(SetFastEnd(1) == 0);
    CHECK(SetFastEnd(5) == 1);
    CHECK(GetDateTime(NULL, onResult, 6) == 0);
    CHECK(delivered == 2 && last.ErrorWord == ErrTimeout && last.UserParam == 6);
    CHECK(SetFastEnd(0) == 1);

    /* Opening by name, the trace to a handler and a cancel with nothing
     * waiting: each reachable and callable from C. */
    CHECK(OpenFPport("/nonexistent/fpdriver-consumer", 19200) == -1);
    CHECK(GetOpenError() == FP_OPEN_MISSING);
    CHECK(FPSetTraceHandler(onTraceLine, &traceLines) == 1);
    CHECK(OpenFPport(NULL, 19200) == -1);
    CHECK(traceLines == 1);
    CHECK(FPSetTraceFile(NULL) == 1);
    CHECK(FPCancelContext(NULL) == 0);

    if (failures == 0) printf("consumer: ok\n");
    return failures == 0 ? 0 : 1;
}
