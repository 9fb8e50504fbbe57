/* SPDX-License-Identifier: MIT */
/* A Windows host program in plain C, as a point-of-sale program would be
 * written: it includes fpdriver.h and links against the DLL's import library.
 * On 32-bit Windows that proves that the decorated stdcall names a compiler
 * makes of the header resolve to the DLL's plain exports; built with -Werror,
 * that the callback and timer types have the conventions a host expects.
 * Run, it checks that arguments of every kind reach the driver intact.
 *
 *   c_host           the checks; exit status 0 when all hold
 *   c_host --probe   prints the process's word size and exits 0 (used to
 *                    tell whether this machine can start the program at all)
 */
#include <windows.h>

#include <fpdriver.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* FPtimer goes to SetTimer as a TIMERPROC: the same convention (no cast
 * here, so a mismatch is a compile error under -Werror) and parameters of
 * the same sizes as TIMERPROC's HWND, UINT, UINT_PTR and DWORD. */
typedef void(CALLBACK *HostTimerProc)(FPWindow, uint32_t, uintptr_t, uint32_t);
static const HostTimerProc timerProc = FPtimer;
_Static_assert(sizeof(FPWindow) == sizeof(HWND), "window handle");
_Static_assert(sizeof(uint32_t) == sizeof(UINT), "message");
_Static_assert(sizeof(uintptr_t) == sizeof(UINT_PTR), "timer id");
_Static_assert(sizeof(uint32_t) == sizeof(DWORD), "time");

static int failures = 0;
static int delivered = 0;
static RetData last;
static char lastSent[128];

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

/* Declared with the convention the header documents, as a host in another
 * language must: assigning it to a ResultCallback below fails to compile
 * under -Werror if the two ever differ. */
static void __cdecl onResult(RetData *result) {
    ++delivered;
    last = *result;
    snprintf(lastSent, sizeof lastSent, "%s", result->SentData ? result->SentData : "(null)");
}
static const ResultCallback callback = onResult;

/* One exchange on the dead port: delivered at once, the data as composed. */
static void expectSent(const char *what, int returned, int code, int userParam, const char *sent) {
    if (returned != 0 || last.CmdCode != code || last.UserParam != userParam || strcmp(lastSent, sent) != 0 ||
        last.ErrorWord != (uint32_t)ErrTimeout) {
        fprintf(stderr, "%s: returned %d, code %d, user %d, error word %08lX, sent \"%s\" (want \"%s\")\n", what,
                returned, (int)last.CmdCode, (int)last.UserParam, (unsigned long)last.ErrorWord, lastSent, sent);
        ++failures;
    }
}

int main(int argc, char **argv) {
    if (argc > 1 && strcmp(argv[1], "--probe") == 0) {
        printf("c_host: %d-bit process\n", (int)(sizeof(void *) * 8));
        return 0;
    }

    /* "Неверная команда" in Windows-1251: the name of a code without one. */
    static const char unknown[] = "\xCD\xE5\xE2\xE5\xF0\xED\xE0\xFF \xEA\xEE\xEC\xE0\xED\xE4\xE0";
    const char *name = CmdDescription(62);
    CHECK(name != NULL && name[0] != '\0' && strcmp(name, unknown) != 0);
    CHECK(strcmp(CmdDescription(1), unknown) == 0);
    CHECK(SetDecimals(3) == 0);
    CHECK(SetDecimals(4) == -1);

    /* Nothing opened yet: refused, nothing delivered. */
    CHECK(GetDateTime(NULL, callback, 5) == -1);
    CHECK(delivered == 0);

    /* No COM200 here: the open fails, the driver is ready all the same and
     * every exchange times out without waiting. */
    CHECK(InitFPport(200, 19200) == -1);
    CHECK(GetRSId() == -1);

    /* Pointer, integer and double arguments in one stdcall frame, at
     * different offsets: each one must arrive where the DLL reads it. */
    expectSent("RegisterItem", RegisterItem(NULL, callback, 7, "Bread", 'B', 12.5), 49, 7, "Bread\tB12.50");
    expectSent("Total", Total(NULL, callback, -8, "", 0, 100.0), 53, -8, "\tP100.00");
    expectSent("HexDump", HexDump(NULL, callback, 9, 0x12345u, 0xABCDEu, "X"), 88, 9, "12345,ABCDE,X");
    expectSent("PrintFiscalMemoryByDate",
               PrintFiscalMemoryByDate(NULL, callback, 10, "010125", "311225", 1, ""), 94, 10,
               "010125,311225S");
    expectSent("ServiceInputOutput", ServiceInputOutput(NULL, callback, 11, -2.5), 70, 11, "-2.50");
    CHECK(delivered == 5);

    /* Refused before any exchange: nothing delivered. */
    CHECK(RegisterItem(NULL, callback, 12, "Bread", 'B', NAN) == -1);
    CHECK(delivered == 5);

    /* FPtimer as a real timer procedure of this thread: with no exchange
     * waiting, its tick stops its own timer and delivers nothing. */
    {
        const UINT_PTR id = SetTimer(NULL, 0, 1, (TIMERPROC)timerProc);
        int polls;
        MSG msg;
        CHECK(id != 0);
        for (polls = 0; polls < 200; ++polls) {
            if (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
                DispatchMessageA(&msg);
            else
                Sleep(1);
        }
        CHECK(!KillTimer(NULL, id)); /* already stopped by FPtimer */
        CHECK(delivered == 5);
    }

    CHECK(CloseFPport() == 0);
    printf("c_host (%d-bit): %s\n", (int)(sizeof(void *) * 8), failures == 0 ? "ok" : "FAILED");
    return failures == 0 ? 0 : 1;
}
