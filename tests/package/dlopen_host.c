/* SPDX-License-Identifier: MIT */
/* A host that loads the driver at run time, as plug-in hosts and language
 * bindings do: dlopen by path, every function through dlsym, then one
 * exchange with the printer on COM1 (FPDRIVER_COM1 names it).
 *   dlopen_host LIBRARY
 * Prints the reply text; exits 0 when the printer answered, 1 otherwise. */
#include <fpdriver.h>

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

typedef int (*InitFn)(int, int);
typedef int (*CloseFn)(void);
typedef int (*SendFn)(ResultCallback, int32_t, int32_t, const char *);

static int delivered = 0;
static uint32_t errorWord = 0;
static char reply[128];

static void onResult(RetData *result) {
    ++delivered;
    errorWord = result->ErrorWord;
    snprintf(reply, sizeof reply, "%s", result->ReplyText ? result->ReplyText : "");
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: dlopen_host LIBRARY\n");
        return 2;
    }
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    InitFn init;
    CloseFn close;
    SendFn send;
    /* Object pointers to function pointers through memcpy: ISO C has no cast. */
    void *p = dlsym(lib, "InitFPport");
    memcpy(&init, &p, sizeof p);
    p = dlsym(lib, "CloseFPport");
    memcpy(&close, &p, sizeof p);
    p = dlsym(lib, "SendCmdCbk");
    memcpy(&send, &p, sizeof p);
    if (!init || !close || !send) {
        fprintf(stderr, "dlsym: an export is missing\n");
        return 1;
    }
    if (init(1, 19200) < 0) {
        fprintf(stderr, "InitFPport(1) failed\n");
        return 1;
    }
    const int sent = send(onResult, 0, FP_CMD_GET_DATE_TIME, "");
    close();
    if (sent != 0 || delivered != 1) {
        fprintf(stderr, "SendCmdCbk returned %d, %d results delivered\n", sent, delivered);
        return 1;
    }
    printf("error=0x%08X reply=%s\n", (unsigned)errorWord, reply);
    /* The library stays loaded: unloading is not what a host is shown doing. */
    return errorWord & (ErrChecksum | ErrNak | ErrTimeout) ? 1 : 0;
}
