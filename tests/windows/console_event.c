/* SPDX-License-Identifier: MIT */
/* Starts a program in a process group of its own on this console and, once
 * it has run DELAY_MS, sends the group a console event as the system would
 * (Ctrl-Break); then waits for it and exits with its exit code.
 *
 *   console_event break DELAY_MS PROGRAM [ARGS...]
 *
 * Ctrl-C cannot be sent this way (a new group ignores it); a terminal's
 * Ctrl-C key is what sends it. Exit 125 when the program cannot be started
 * or the event not sent. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static BOOL WINAPI ignore(DWORD event) { return event == CTRL_BREAK_EVENT; }

int main(int argc, char **argv) {
    if (argc < 4 || strcmp(argv[1], "break") != 0) {
        fprintf(stderr, "usage: console_event break DELAY_MS PROGRAM [ARGS...]\n");
        return 125;
    }
    /* The program's command line: the rest of ours, as it was given. */
    const char *line = GetCommandLineA();
    for (int skip = 0; skip < 3; ++skip) {
        int quoted = 0;
        while (*line == ' ' || *line == '\t') ++line;
        while (*line && (quoted || (*line != ' ' && *line != '\t'))) {
            if (*line == '"') quoted = !quoted;
            ++line;
        }
    }
    while (*line == ' ' || *line == '\t') ++line;
    char *command = _strdup(line);

    /* Where the group cannot be named, the whole console gets it: not us. */
    SetConsoleCtrlHandler(ignore, TRUE);
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    if (!CreateProcessA(NULL, command, NULL, NULL, TRUE, CREATE_NEW_PROCESS_GROUP, NULL, NULL, &si, &pi)) {
        fprintf(stderr, "console_event: cannot start %s (error %lu)\n", command, GetLastError());
        return 125;
    }
    if (WaitForSingleObject(pi.hProcess, (DWORD)atoi(argv[2])) == WAIT_TIMEOUT) {
        if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pi.dwProcessId) &&
            !GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) {
            fprintf(stderr, "console_event: GenerateConsoleCtrlEvent failed (error %lu)\n", GetLastError());
            TerminateProcess(pi.hProcess, 125);
            return 125;
        }
        fprintf(stderr, "console_event: Ctrl-Break sent\n");
    }
    /* Bounded: a program that ignores the event must not hang its test. */
    if (WaitForSingleObject(pi.hProcess, 100000) == WAIT_TIMEOUT) {
        fprintf(stderr, "console_event: no end 100 s after Ctrl-Break; terminated\n");
        TerminateProcess(pi.hProcess, 125);
        WaitForSingleObject(pi.hProcess, 5000);
    }
    DWORD code = 125;
    GetExitCodeProcess(pi.hProcess, &code);
    return (int)code;
}
