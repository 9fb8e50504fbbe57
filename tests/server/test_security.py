# SPDX-License-Identifier: MIT
"""Token, Origin and Host rules, and what the gateway refuses at start."""
import os
import subprocess

import pytest

from conftest import FPSERVE, RECEIPT

TOKEN = "s3cret-token-0123456789"


@pytest.fixture
def guarded(folder, make_emulator, make_gateway):
    token_file = os.path.join(folder, "token")
    with open(token_file, "w") as f:
        f.write(TOKEN + "\n")
    os.chmod(token_file, 0o600)
    emu = make_emulator("p1")
    gw = make_gateway({"p1": emu.link}, "--token-file", token_file, "--allow-origin", "https://pos.example",
                      start=False)
    gw.session.headers["Authorization"] = "Bearer " + TOKEN
    return gw.start(), emu


@pytest.mark.parametrize("auth,status", [
    (None, 401),
    ("Bearer wrong-token-0123456789", 401),
    ("Bearer " + TOKEN[:-1], 401),
    ("Basic " + TOKEN, 401),
    ("Bearer " + TOKEN, 200),
])
def test_bearer_token(guarded, auth, status):
    gw, _ = guarded
    headers = {"Authorization": auth} if auth else {}
    gw.session.headers.pop("Authorization")
    r = gw.get("/printers", headers=headers)
    assert r.status_code == status
    if status == 401:
        assert r.headers["WWW-Authenticate"].startswith("Bearer")
        assert r.headers["Content-Type"] == "application/problem+json"
    # The page itself carries nothing and asks for the token.
    assert gw.get("/").status_code == 200
    assert TOKEN not in gw.text()


@pytest.mark.parametrize("origin,method,status,cors", [
    ("https://evil.example", "POST", 403, False),
    ("https://evil.example", "GET", 200, False),
    ("null", "POST", 403, False),
    ("https://pos.example", "POST", 200, True),
    ("https://pos.example", "OPTIONS", 204, True),
])
def test_origin(guarded, origin, method, status, cors):
    gw, emu = guarded
    headers = {"Origin": origin}
    path = "/printers/p1/receipts" if method != "GET" else "/printers/p1/status"
    r = gw.request(method, path, headers=headers, json=RECEIPT if method == "POST" else None)
    assert r.status_code == status, r.text
    assert ("Access-Control-Allow-Origin" in r.headers) == cors
    assert emu.receipts() == (1 if status == 200 and method == "POST" else 0)


@pytest.mark.parametrize("host,status", [
    ("evil.example", 403),
    ("evil.example:8470", 403),
    ("localhost", 200),
    ("127.0.0.1:1", 200),
    ("[::1]:8470", 200),
])
def test_host(guarded, host, status):
    gw, _ = guarded
    assert gw.get("/printers", headers={"Host": host}).status_code == status


def test_oversized_and_malformed(guarded):
    gw, emu = guarded
    big = gw.post("/printers/p1/nonfiscal", data="x" * (64 * 1024 + 1), headers={"Content-Type": "application/json"})
    assert big.status_code == 413 and big.headers["Content-Type"] == "application/problem+json"
    bad = gw.post("/printers/p1/nonfiscal", data="{lines:", headers={"Content-Type": "application/json"})
    assert bad.status_code == 400
    assert emu.paper() == ""


@pytest.mark.parametrize("setup,code", [
    ("no-token", 66),
    ("open-token", 66),
    ("short-token", 66),
    ("no-printer", 64),
    ("bad-printer", 64),
    ("bad-threads", 64),
])
def test_refused_at_start(folder, setup, code):
    token_file = os.path.join(folder, "token")
    with open(token_file, "w") as f:
        f.write("short\n" if setup == "short-token" else TOKEN + "\n")
    os.chmod(token_file, 0o644 if setup == "open-token" else 0o600)
    args = [FPSERVE, "--state", folder]
    if setup != "no-printer":
        args += ["--printer", "p 1=COM1" if setup == "bad-printer" else "p1=COM1"]
    args += ["--listen", "0.0.0.0:0"]
    if setup == "bad-threads":
        args += ["--threads", "2"]
    if setup not in ("no-token",):
        args += ["--token-file", token_file]
    r = subprocess.run(args, capture_output=True, text=True, timeout=20)
    assert r.returncode == code, r.stderr
    assert TOKEN not in r.stderr


def test_help_and_version():
    h = subprocess.run([FPSERVE, "--help"], capture_output=True, text=True, timeout=20)
    assert h.returncode == 0 and "--printer ID=PORT[@BAUD]" in h.stdout and "Exit status" in h.stdout
    v = subprocess.run([FPSERVE, "--version"], capture_output=True, text=True, timeout=20)
    assert v.returncode == 0 and v.stdout.startswith("fpserve ")


def test_log_line_per_request_without_forged_lines(one):
    gw, _ = one
    gw.get("/printers/p1%0Afpserve: GET /forged 200")
    gw.get("/printers/%FF%FE")
    r = gw.post("/printers/p1/reports/x")
    lines = gw.text().splitlines()
    assert not any(line.startswith("fpserve: GET /forged") for line in lines)
    assert any(line.startswith("fpserve: POST /printers/p1/reports/x 200 ") and
               line.endswith("task=" + r.json()["id"]) for line in lines)
