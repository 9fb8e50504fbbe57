# SPDX-License-Identifier: MIT
"""fpserve's connections: kept alive and pipelined; and a stop (a deploy's
SIGTERM, a technician's Ctrl-C) that ends fpserve promptly: idle kept-alive
connections are closed at once, a request in progress is answered first.

The keep-alive time is set far beyond the deadlines here, so that a stop
that waits for it fails by a wide margin, and a loaded machine cannot make
a sound stop look like one that waits."""
import concurrent.futures
import signal
import socket
import subprocess
import time

import pytest

from conftest import RECEIPT, wait_for

KEEP_ALIVE_S = 60
STOP_DEADLINE_S = 20  # far above a sound stop under the sanitizers, far below the keep-alive


def read_answer(sock, deadline):
    """One HTTP answer with a Content-Length, read before <deadline>."""
    data = b""
    while b"\r\n\r\n" not in data or len(data) < body_end(data):
        data += read_some(sock, deadline)
    return data


def read_some(sock, deadline):
    sock.settimeout(max(deadline - time.monotonic(), 0.01))
    chunk = sock.recv(65536)
    assert chunk, "the connection closed mid-answer"
    return chunk


def body_end(data):
    head, _, _ = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    return len(head) + 4 + length


def closed_by_peer(sock, deadline):
    """True when the server closes <sock> (EOF or reset) before <deadline>."""
    try:
        sock.settimeout(max(deadline - time.monotonic(), 0.01))
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def stop_and_wait(gw, deadline_s, sig=signal.SIGTERM):
    """A stop signal to fpserve alone; its exit code, or None if it outlived the deadline."""
    gw.proc.send_signal(sig)
    try:
        return gw.proc.wait(timeout=deadline_s)
    except subprocess.TimeoutExpired:
        return None


@pytest.fixture
def gateway(make_emulator, make_gateway):
    def make(*emu_faults):
        emu = make_emulator("p1", *emu_faults)
        gw = make_gateway({"p1": emu.link}, "--keep-alive", str(KEEP_ALIVE_S), "--wait", "30000")
        return gw, emu
    return make


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT], ids=["SIGTERM", "SIGINT"])
def test_idle_kept_alive_connections_do_not_hold_the_stop(gateway, sig):
    gw, _ = gateway()
    host, port = gw.url[len("http://"):].rsplit(":", 1)
    deadline = time.monotonic() + 30
    # One connection after an answer, kept alive; one that never sent a byte.
    used = socket.create_connection((host, int(port)), timeout=10)
    silent = socket.create_connection((host, int(port)), timeout=10)
    try:
        used.sendall(b"GET /printers HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        answer = read_answer(used, deadline)
        assert answer.startswith(b"HTTP/1.1 200"), answer
        assert b"timeout=%d" % KEEP_ALIVE_S in answer, answer

        code = stop_and_wait(gw, STOP_DEADLINE_S, sig)
        assert code is not None, "fpserve still runs %d s after signal %d" % (STOP_DEADLINE_S, sig)
        assert code == 0, gw.text()[-3000:]
        end = time.monotonic() + 5
        assert closed_by_peer(used, end) and closed_by_peer(silent, end)
    finally:
        used.close()
        silent.close()
        gw.kill()


def test_stop_answers_the_running_receipt_and_starts_no_queued_one(gateway):
    # The printer is busy with the first receipt's close for about 5 s:
    # SIGTERM comes mid-receipt, with a second receipt queued behind it.
    gw, emu = gateway("--fault", "busy:56:1:80")
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        first = pool.submit(gw.post, "/printers/p1/receipts", RECEIPT, headers={"Idempotency-Key": "stop-1"})
        wait_for(lambda: "Молоко" in emu.paper(), 15, "the first receipt's last sale")
        second = pool.submit(gw.post, "/printers/p1/receipts", RECEIPT, headers={"Idempotency-Key": "stop-2"})
        wait_for(lambda: gw.get("/printers/p1").json()["queueLength"] == 1, 15, "the second receipt queued")
        code = stop_and_wait(gw, STOP_DEADLINE_S)
        first, second = first.result(timeout=30), second.result(timeout=30)
    assert code == 0, gw.text()[-3000:]
    assert first.status_code == 200 and first.json()["result"]["ok"], first.text
    assert first.headers["Connection"] == "close"
    assert second.status_code == 202 and second.json()["state"] == "queued", second.text
    gw.kill()
    assert emu.receipts() == 1 and emu.openings() == 1

    # The next run replays the first and runs the second, each once.
    gw.start()
    again = gw.post("/printers/p1/receipts", RECEIPT, headers={"Idempotency-Key": "stop-1"})
    assert again.status_code == 200 and again.headers["Idempotent-Replayed"] == "true"
    assert again.json()["id"] == first.json()["id"] and again.json()["state"] == "done"
    assert gw.task(second.json()["id"])["result"]["sent"] is False
    retry = gw.post("/printers/p1/receipts", RECEIPT, headers={"Idempotency-Key": "stop-2"})
    assert retry.status_code == 200 and retry.json()["result"]["ok"], retry.text
    assert emu.receipts() == 2


def test_pipelined_requests_are_each_answered_in_order(gateway):
    gw, _ = gateway()
    host, port = gw.url[len("http://"):].rsplit(":", 1)
    deadline = time.monotonic() + 15
    with socket.create_connection((host, int(port)), timeout=10) as sock:
        # Three requests in one write: what one read takes beyond the first
        # belongs to the next.
        sock.sendall(b"".join(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path
                              for path in (b"/printers/p1", b"/printers/nope", b"/tasks")))
        answers = []
        data = b""
        while len(answers) < 3:
            if b"\r\n\r\n" in data and len(data) >= body_end(data):
                end = body_end(data)
                answers.append(data[:end])
                data = data[end:]
                continue
            data += read_some(sock, deadline)
    assert [a.split(b" ", 2)[1] for a in answers] == [b"200", b"404", b"200"], answers
    assert b'"id":"p1"' in answers[0] and b'"tasks"' in answers[2]
