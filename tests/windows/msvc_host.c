/* SPDX-License-Identifier: MIT */
/* A host linked as Microsoft's toolchain links: against the import library
 * fpdriver.lib, by an MSVC-style linker, without any C runtime. Its entry
 * point asks the driver for a command's name through the import library and
 * again through GetProcAddress, prints it and says whether the two agree.
 * Output: "msvc_host: <name>" and "msvc_host: ok" (exit 0), else exit 1. */
#include <fpdriver.h>

typedef void *HANDLE;
typedef void *HMODULE;
typedef unsigned long DWORD;
typedef int BOOL;
typedef const char *(__stdcall *CmdDescriptionFn)(int32_t);

__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD which);
__declspec(dllimport) BOOL __stdcall WriteFile(HANDLE file, const void *data, DWORD size, DWORD *written,
                                               void *overlapped);
__declspec(dllimport) HMODULE __stdcall GetModuleHandleA(const char *name);
__declspec(dllimport) void *__stdcall GetProcAddress(HMODULE module, const char *name);
__declspec(dllimport) void __stdcall ExitProcess(unsigned code);

static unsigned length(const char *s) {
    unsigned n = 0;
    while (s[n]) ++n;
    return n;
}

static void say(const char *text) {
    DWORD written;
    HANDLE out = GetStdHandle((DWORD)-11); /* STD_OUTPUT_HANDLE */
    WriteFile(out, "msvc_host: ", 11, &written, 0);
    WriteFile(out, text, length(text), &written, 0);
    WriteFile(out, "\r\n", 2, &written, 0);
}

static int same(const char *a, const char *b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

void __stdcall start(void) {
    const char *name = CmdDescription(0x5A); /* the diagnostic query */
    CmdDescriptionFn byName = (CmdDescriptionFn)GetProcAddress(GetModuleHandleA("fpdriver.dll"), "CmdDescription");
    if (!name || !byName) {
        say(!name ? "no name for command 5Ah" : "GetProcAddress found no CmdDescription");
        ExitProcess(1);
    }
    say(name);
    if (!same(name, byName(0x5A))) {
        say("the two calls disagree");
        ExitProcess(1);
    }
    say("ok");
    ExitProcess(0);
}
