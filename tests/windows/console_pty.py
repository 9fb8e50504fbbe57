#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs a program on a terminal of its own, as a user at a console would, and
keeps what the terminal shows (escape sequences taken out) in a file.

  console_pty.py OUT [--key PATTERN BYTES [--hold S]] [--hangup PATTERN] [--timeout S] -- PROGRAM [ARGS...]

--key: once PATTERN (a regex) has been shown, types BYTES (Python escapes:
\\x03 is Ctrl-C); with --hold, only S seconds later, and a program that ends
before then is told of (exit 125): it did not wait for the key. --hangup:
once PATTERN has been shown, closes the terminal, as closing the console
window does. Exits with the program's exit status (128 + N for a signal N);
124 on the time-out."""
import argparse
import fcntl
import os
import re
import select
import subprocess
import sys
import termios
import time

# The escapes Wine's console writes: a cursor move right over blanks, an
# erase to the line's end, and others that change nothing shown.
TOKEN = re.compile(rb"\x1b\[([0-9;?]*)[ -/]*([@-~])|\x1b\][^\x07]*\x07|\x1b[()][0-9A-Za-z]|\x1b[=>]|\r|\n")


def screen(shown):
    """What a terminal shows, as text: each line as the cursor left it (a
    carriage return goes back over it, blanks moved over are spaces), with
    no blanks at its end."""
    lines, line, column = [], [], 0

    def put(data):
        nonlocal column
        for ch in data.decode("utf-8", "surrogateescape"):
            if column < len(line):
                line[column] = ch
            else:
                line.extend(" " * (column - len(line)))
                line.append(ch)
            column += 1

    at = 0
    for m in TOKEN.finditer(shown):
        put(shown[at:m.start()])
        at = m.end()
        token = m.group(0)
        if token == b"\r":
            column = 0
        elif token == b"\n":
            lines.append(line)
            line, column = [], 0
        elif m.group(2) == b"C":
            column += int(m.group(1) or 1)
        elif m.group(2) == b"K" and m.group(1) in (b"", b"0"):
            del line[column:]
    put(shown[at:])
    lines.append(line)
    return "\n".join("".join(chars).rstrip(" ") for chars in lines).encode("utf-8", "surrogateescape")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--key", nargs=2, metavar=("PATTERN", "BYTES"))
    ap.add_argument("--hold", type=float, default=0)
    ap.add_argument("--hangup", metavar="PATTERN")
    ap.add_argument("--timeout", type=float, default=120)
    argv = sys.argv[1:]
    if "--" not in argv:
        ap.error("no -- before the program")
    split = argv.index("--")
    args = ap.parse_args(argv[:split])
    command = argv[split + 1:]

    master, slave = os.openpty()

    def controlling_terminal():
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

    child = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave, preexec_fn=controlling_terminal,
                             close_fds=True)
    os.close(slave)
    shown = b""
    key = (re.compile(args.key[0].encode()), args.key[1].encode().decode("unicode_escape").encode("latin-1")) \
        if args.key else None
    hangup = re.compile(args.hangup.encode()) if args.hangup else None
    deadline = time.monotonic() + args.timeout
    code = None
    key_at = None  # when the key is to be typed, once its pattern has been shown
    while code is None:
        if time.monotonic() > deadline:
            child.kill()
            child.wait()
            code = 124
            break
        ready, _, _ = select.select([master] if master >= 0 else [], [], [], 0.1)
        if ready:
            try:
                data = os.read(master, 65536)
            except OSError:
                data = b""
            if data:
                shown += data
            else:
                os.close(master)
                master = -1
        text = screen(shown)
        if key and key_at is None and key[0].search(text):
            key_at = time.monotonic() + args.hold
        if key and key_at is not None and time.monotonic() >= key_at:
            os.write(master, key[1])
            key = None
        if hangup and master >= 0 and hangup.search(text):
            os.close(master)
            master = -1
            hangup = None
        status = child.poll()
        if status is not None and (master < 0 or not ready):
            code = status if status >= 0 else 128 - status
            if key and key_at is not None:
                print(f"console_pty: the program ended (status {code}) before the key was typed", file=sys.stderr)
                code = 125
    if master >= 0:
        os.close(master)
    with open(args.out, "wb") as f:
        f.write(screen(shown))
    return code


if __name__ == "__main__":
    sys.exit(main())
