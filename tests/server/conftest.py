# SPDX-License-Identifier: MIT
"""fpserve in front of fpemu processes: the fixtures every gateway test uses.

Every test gets a folder of its own (mkdtemp); every wait has a deadline; every
process is started in a session of its own and killed with its group."""
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

import pytest
import requests

FPSERVE = os.environ.get("FPSERVE", "fpserve")
FPEMU = os.environ.get("FPEMU", "fpemu")


def wait_for(predicate, timeout, what, step=0.05):
    """Calls predicate until it returns something true, at most <timeout> s."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(step)


def kill_group(proc, sig=signal.SIGKILL, timeout=20):
    """Signals the process group; SIGKILL after <timeout> s. The exit code."""
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            pass
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait(timeout=5)
        return None


class Emulator:
    """One fpemu on a pseudo-terminal behind a symlink, with its paper tape."""

    def __init__(self, folder, name, *extra):
        self.link = os.path.join(folder, name)
        self.tape = os.path.join(folder, name + ".tape")
        self.extra = list(extra)
        self.proc = None

    def start(self, *extra):
        args = [FPEMU, "--link", self.link, "--paper", self.tape] + (list(extra) or self.extra)
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        wait_for(lambda: os.path.islink(self.link) or self.proc.poll() is not None, 10, "fpemu's link")
        assert self.proc.poll() is None, "fpemu ended at start"
        return self

    def stop(self):
        if self.proc:
            kill_group(self.proc, signal.SIGTERM)
            self.proc = None

    def paper(self):
        try:
            with open(self.tape, encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def receipts(self):
        """Fiscal receipts printed to their end."""
        return sum(1 for line in self.paper().splitlines() if line.strip() == "ФИСКАЛЬНЫЙ ЧЕК")

    def openings(self):
        return self.paper().count("ФИСКАЛЬНЫЙ ЧЕК №")


class Gateway:
    """One fpserve on a free loopback port, its log in the test's folder."""

    def __init__(self, folder, printers, *extra):
        self.folder = folder
        self.printers = printers  # id -> port
        self.extra = list(extra)
        self.state = os.path.join(folder, "state")
        os.makedirs(self.state, exist_ok=True)
        self.log = os.path.join(folder, "fpserve.log")
        self.proc = None
        self.url = None
        self.session = requests.Session()

    def args(self):
        args = [FPSERVE, "--listen", "127.0.0.1:0", "--state", self.state, "--reopen", "300"]
        for pid, port in self.printers.items():
            args += ["--printer", pid + "=" + port]
        return args + self.extra

    def start(self, wait_online=True):
        self.logfile = open(self.log, "ab")
        self.mark = len(self.text())
        self.proc = subprocess.Popen(self.args(), stdout=subprocess.DEVNULL, stderr=self.logfile,
                                     start_new_session=True)
        def listening():
            assert self.proc.poll() is None, "fpserve ended: " + self.text()
            m = re.findall(r"listening on (http://[^/\s]+)/", self.text()[self.mark:])
            return m[-1] if m else None
        self.url = wait_for(listening, 15, "fpserve to listen")
        if wait_online:
            for pid in self.printers:
                wait_for(lambda: self.get("/printers/" + pid).json()["state"] != "offline", 20,
                         "printer " + pid + " online")
        return self

    def text(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def kill(self, sig=signal.SIGKILL):
        code = None
        if self.proc:
            code = kill_group(self.proc, sig)
            self.proc = None
            self.logfile.close()
        return code

    def stop(self):
        """Stops it as systemd does; it must end by itself, with 0 (under
        the sanitizers: with nothing to report)."""
        if self.proc:
            self.session.close()
            code = self.kill(signal.SIGTERM)
            assert code == 0, "fpserve ended with %s:\n%s" % (code, self.text()[-3000:])

    def request(self, method, path, **kw):
        kw.setdefault("timeout", 60)
        return self.session.request(method, self.url + path, **kw)

    def get(self, path, **kw):
        return self.request("GET", path, **kw)

    def post(self, path, body=None, **kw):
        if body is not None:
            kw["json"] = body
        return self.request("POST", path, **kw)

    def task(self, task_id):
        return self.get("/tasks/" + task_id).json()

    def wait_task(self, task_id, timeout=30, states=("done", "interrupted")):
        return wait_for(lambda: (lambda t: t if t["state"] in states else None)(self.task(task_id)),
                        timeout, "task " + task_id)


RECEIPT = {"items": [{"text": "Хлеб ржаной", "group": "A", "amount": 12.5},
                     {"text": "Молоко", "group": "B", "amount": 3.2}],
           "payments": [{"type": "P", "amount": 20}]}


@pytest.fixture
def folder():
    path = tempfile.mkdtemp(prefix="fpserve-test-")
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture
def cleanup():
    items = []
    yield items
    for item in reversed(items):
        item.stop()


@pytest.fixture
def make_emulator(folder, cleanup):
    def make(name="p1", *extra, start=True):
        emu = Emulator(folder, name, *extra)
        cleanup.append(emu)
        return emu.start() if start else emu
    return make


@pytest.fixture
def make_gateway(folder, cleanup):
    def make(printers, *extra, start=True, wait_online=True):
        gw = Gateway(folder, printers, *extra)
        cleanup.append(gw)
        return gw.start(wait_online) if start else gw
    return make


@pytest.fixture
def one(make_emulator, make_gateway):
    """A gateway with one emulated printer p1."""
    emu = make_emulator("p1")
    gw = make_gateway({"p1": emu.link})
    return gw, emu
