/* SPDX-License-Identifier: MIT */
/* The C side of the Python round-trip comparison: <count> GetStatus
 * exchanges with the fast end on the port named by FPDRIVER_COM1, a
 * callback that does nothing; prints the mean nanoseconds per exchange.
 * bench/python_roundtrip.py runs it beside the same loop in Python. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "fpdriver.h"

static unsigned long errors;

static void onResult(RetData *result) {
    if (result->ErrorWord & (ErrTimeout | ErrNak | ErrChecksum)) ++errors;
}

static double nowNs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

int main(int argc, char **argv) {
    const long count = argc > 1 ? atol(argv[1]) : 1000;
    if (InitFPport(1, 19200) == -1) {
        fprintf(stderr, "roundtrip_loop: the port did not open: %s\n", OpenErrorText(GetOpenError()));
        return 1;
    }
    SetFastEnd(1);
    GetStatus(NULL, onResult, 0, 0); /* the first exchange opens the line's buffers */
    const double start = nowNs();
    for (long i = 0; i < count; ++i) GetStatus(NULL, onResult, 0, 0);
    const double ns = (nowNs() - start) / (double)count;
    CloseFPport();
    printf("%.0f\n", ns);
    return errors ? 2 : 0;
}
