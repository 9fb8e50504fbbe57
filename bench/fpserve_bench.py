#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The gateway's cost, measured side by side in one run against paced
emulators (fpemu --pace: bytes at the line's speed, as a serial line moves
them):

  1. one receipt through fpserve against the same receipt through the driver
     directly (ctypes on libfpdriver), alternating, on one printer;
  2. 16 printers through one gateway at once against a lone printer;
  3. the status of three printers while a fourth runs a long report;
  4. wrk on GET /printers/ID/status while another client sends receipts.

    bench/fpserve_bench.py [--build build/default] [--receipts 6] [--wrk-seconds 10]
"""
import argparse
import concurrent.futures
import ctypes
import os
import re
import shutil
import signal
import statistics
import subprocess
import tempfile
import time

import requests

RECEIPT = {"items": [{"text": "Хлеб ржаной", "group": "A", "amount": 12.5},
                     {"text": "Молоко", "group": "B", "amount": 3.2}],
           "payments": [{"type": "P", "amount": 20}]}


def wait_for(pred, timeout, what):
    deadline = time.monotonic() + timeout
    while not pred():
        if time.monotonic() > deadline:
            raise SystemExit("bench: timed out waiting for " + what)
        time.sleep(0.05)


class Procs:
    def __init__(self):
        self.procs = []

    def start(self, args, **kw):
        p = subprocess.Popen(args, start_new_session=True, stdout=subprocess.DEVNULL, **kw)
        self.procs.append(p)
        return p

    def stop(self, p):
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGTERM)
        try:
            p.wait(timeout=15)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait(timeout=5)

    def stop_all(self):
        for p in reversed(self.procs):
            self.stop(p)


def emulator(procs, build, folder, name):
    link = os.path.join(folder, name)
    procs.start([build + "/emulator/fpemu", "--pace", "--link", link, "--paper", link + ".tape"],
                stderr=subprocess.DEVNULL)
    wait_for(lambda: os.path.islink(link), 10, "fpemu " + name)
    return link


def gateway(procs, build, folder, printers):
    log = os.path.join(folder, "fpserve-%d.log" % time.monotonic_ns())
    state = tempfile.mkdtemp(dir=folder)
    args = [build + "/server/fpserve", "--listen", "127.0.0.1:0", "--state", state, "--wait", "60000"]
    for pid, link in printers.items():
        args += ["--printer", pid + "=" + link]
    with open(log, "wb") as f:
        p = procs.start(args, stderr=f)
    url = []

    def listening():
        m = re.search(r"listening on (http://[^/\s]+)/", open(log).read())
        if m:
            url.append(m.group(1))
        return bool(m)
    wait_for(listening, 15, "fpserve")
    s = requests.Session()
    for pid in printers:
        wait_for(lambda: s.get(url[0] + "/printers/" + pid, timeout=10).json()["state"] == "ready", 30, pid)
    return p, url[0]


class Driver:
    """The same receipt through the driver's C functions, no gateway."""

    def __init__(self, build):
        self.lib = ctypes.CDLL(build + "/driver/libfpdriver.so")
        self.cb = ctypes.CFUNCTYPE(None, ctypes.c_void_p)(lambda r: None)
        L = self.lib
        L.OpenFPport.argtypes = [ctypes.c_char_p, ctypes.c_int]
        L.RegisterItem.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p,
                                   ctypes.c_int32, ctypes.c_double]
        L.Total.argtypes = L.RegisterItem.argtypes
        for name in ("OpenFiscalReceipt", "SubTotal"):
            getattr(L, name).argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32]
        L.CloseFiscalReceipt.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32] + [ctypes.c_int32] * 3

    def open(self, link):
        assert self.lib.OpenFPport(link.encode(), 19200) != -1, "the driver could not open " + link

    def close(self):
        self.lib.CloseFPport()

    def receipt(self):
        L, cb = self.lib, self.cb
        L.OpenFiscalReceipt(None, cb, 0, 1, 0)
        for item in RECEIPT["items"]:
            L.RegisterItem(None, cb, 0, item["text"].encode("cp1251"), ord(item["group"]), item["amount"])
        L.SubTotal(None, cb, 0, 0, 0)
        for pay in RECEIPT["payments"]:
            L.Total(None, cb, 0, b"", ord(pay["type"]), pay["amount"])
        L.CloseFiscalReceipt(None, cb, 0, 0, 0, 0)


def through_gateway(session, url, pid):
    r = session.post(url + "/printers/%s/receipts" % pid, json=RECEIPT, timeout=120)
    assert r.status_code == 200 and r.json()["result"]["ok"], r.text


def timed(fn, *args):
    t0 = time.perf_counter()
    fn(*args)
    return time.perf_counter() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/default")
    ap.add_argument("--receipts", type=int, default=6)
    ap.add_argument("--printers", type=int, default=16)
    ap.add_argument("--wrk-seconds", type=int, default=10)
    a = ap.parse_args()
    folder = tempfile.mkdtemp(prefix="fpserve-bench-")
    procs = Procs()
    try:
        # 1. Gateway against driver, one paced printer, alternating blocks.
        link = emulator(procs, a.build, folder, "solo")
        drv = Driver(a.build)
        direct, gated = [], []
        session = requests.Session()
        for _ in range(3):
            drv.open(link)
            direct += [timed(drv.receipt) for _ in range(a.receipts)]
            drv.close()
            gw, url = gateway(procs, a.build, folder, {"solo": link})
            gated += [timed(through_gateway, session, url, "solo") for _ in range(a.receipts)]
            procs.stop(gw)
        d, g = statistics.median(direct), statistics.median(gated)
        print("receipt, paced, one printer: driver %.1f ms, gateway %.1f ms (medians of %d): ratio %.4f (+%.2f %%)"
              % (d * 1e3, g * 1e3, len(direct), g / d, (g / d - 1) * 100))

        # 2. N printers through one gateway against a lone printer in it.
        links = {"p%02d" % i: emulator(procs, a.build, folder, "p%02d" % i) for i in range(a.printers)}
        gw, url = gateway(procs, a.build, folder, links)
        lone = [timed(through_gateway, session, url, "p00") for _ in range(a.receipts)]

        def printer_run(pid):
            s = requests.Session()
            return [timed(through_gateway, s, url, pid) for _ in range(a.receipts)]
        with concurrent.futures.ThreadPoolExecutor(a.printers) as pool:
            many = [t for ts in pool.map(printer_run, links) for t in ts]
        lo, mo = statistics.median(lone), statistics.median(many)
        print("receipt, paced, %d printers at once: %.1f ms against %.1f ms alone: ratio %.4f"
              % (a.printers, mo * 1e3, lo * 1e3, mo / lo))

        # 3. The other printers' status while one is inside a long report.
        procs.stop(gw)
        slow = {"slow": os.path.join(folder, "slow")}
        procs.start([a.build + "/emulator/fpemu", "--pace", "--link", slow["slow"], "--fault", "busy:69:1:100"],
                    stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.islink(slow["slow"]), 10, "the slow fpemu")
        others = {pid: links[pid] for pid in list(links)[:3]}
        gw, url = gateway(procs, a.build, folder, dict(slow, **others))
        report = session.post(url + "/printers/slow/reports/x", headers={"Prefer": "respond-async"},
                              timeout=10).json()["id"]
        wait_for(lambda: session.get(url + "/tasks/" + report, timeout=10).json()["state"] == "running", 10,
                 "the long report")
        times = []
        deadline = time.monotonic() + 30
        while session.get(url + "/tasks/" + report, timeout=10).json()["state"] == "running" and \
                time.monotonic() < deadline:
            for pid in others:
                times.append(timed(lambda: session.get(url + "/printers/%s/status" % pid, timeout=10).raise_for_status()))
        times.sort()
        print("status of %d printers while another runs a 6 s report: %d requests, p99 %.2f ms, max %.2f ms"
              % (len(others), len(times), times[int(len(times) * 0.99) - 1] * 1e3, times[-1] * 1e3))

        # 4. wrk on the status while p00 prints receipts.
        procs.stop(gw)
        gw, url = gateway(procs, a.build, folder, {"p00": links["p00"]})
        stop = []

        def keep_printing():
            s = requests.Session()
            n = 0
            while not stop:
                through_gateway(s, url, "p00")
                n += 1
            return n
        wrk = shutil.which("wrk")
        if not wrk:
            print("wrk: not installed")
            return
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            printing = pool.submit(keep_printing)
            out = subprocess.run([wrk, "-t2", "-c8", "-d%ds" % a.wrk_seconds, "--latency", "--timeout", "2s",
                                  url + "/printers/p00/status"], capture_output=True, text=True,
                                 timeout=a.wrk_seconds + 30).stdout
            stop.append(1)
            receipts = printing.result(timeout=120)
        rps = re.search(r"Requests/sec:\s+([\d.]+)", out).group(1)
        p99 = re.search(r"^\s+99%\s+(\S+)", out, re.M).group(1)
        p50 = re.search(r"^\s+50%\s+(\S+)", out, re.M).group(1)
        print("wrk GET /printers/p00/status, 2 threads, 8 connections, %d s, while %d receipts printed: "
              "%s requests/s, p50 %s, p99 %s" % (a.wrk_seconds, receipts, rps, p50, p99))
    finally:
        procs.stop_all()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
