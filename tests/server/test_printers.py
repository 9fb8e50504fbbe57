# SPDX-License-Identifier: MIT
"""Printers that come and go, and printers that work side by side."""
import concurrent.futures

from conftest import RECEIPT, wait_for


def test_printer_switched_off_mid_queue_and_back(make_emulator, make_gateway):
    emu = make_emulator("p1")
    other = make_emulator("p2")
    gw = make_gateway({"p1": emu.link, "p2": other.link}, "--offline-wait", "60000")
    emu.stop()
    wait_for(lambda: gw.get("/printers/p1").json()["state"] == "offline", 10, "p1 offline")
    assert gw.get("/metrics").text.count('fpserve_printer_up{printer="p1"} 0') == 1

    queued = [gw.post("/printers/p1/receipts", RECEIPT, headers={"Prefer": "respond-async"}).json()["id"]
              for _ in range(2)]
    assert gw.get("/printers/p1").json()["queueLength"] == 2
    # The other printer does not notice.
    assert gw.post("/printers/p2/receipts", RECEIPT).json()["result"]["ok"]

    emu.start()
    for task_id in queued:
        assert gw.wait_task(task_id, timeout=30)["result"]["ok"]
    assert gw.get("/printers/p1").json()["state"] == "ready"
    assert emu.receipts() == 2 and other.receipts() == 1


def test_offline_printer_fails_queued_tasks_with_503(make_emulator, make_gateway):
    emu = make_emulator("p1")
    gw = make_gateway({"p1": emu.link}, "--offline-wait", "800")
    emu.stop()
    wait_for(lambda: gw.get("/printers/p1").json()["state"] == "offline", 10, "p1 offline")
    r = gw.post("/printers/p1/reports/x")
    assert r.status_code == 503, r.text
    assert r.headers["Content-Type"] == "application/problem+json"
    assert gw.task(r.json()["task"])["result"]["offline"] is True


def test_four_printers_while_one_runs_a_long_report(make_emulator, make_gateway):
    # p1 is busy with its X report for 6 s (100 busy bytes); the others
    # print and answer meanwhile.
    emus = {"p1": make_emulator("p1", "--fault", "busy:69:1:100")}
    for pid in ("p2", "p3", "p4"):
        emus[pid] = make_emulator(pid)
    gw = make_gateway({pid: e.link for pid, e in emus.items()})
    report = gw.post("/printers/p1/reports/x", headers={"Prefer": "respond-async"}).json()["id"]
    wait_for(lambda: gw.task(report)["state"] == "running", 10, "the report to run")

    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        receipts = {pid: pool.submit(gw.post, "/printers/%s/receipts" % pid, RECEIPT) for pid in ("p2", "p3", "p4")}
        statuses = [gw.get("/printers/%s/status" % pid).json() for pid in ("p1", "p2", "p3", "p4")]
        results = {pid: f.result(timeout=60) for pid, f in receipts.items()}
    # Everything above ended while p1 was still inside its report.
    assert gw.task(report)["state"] == "running"
    assert statuses[0]["busy"] is True and statuses[0]["readAt"]
    assert all(s["readAt"] for s in statuses[1:])
    assert all(r.json()["result"]["ok"] for r in results.values())
    assert gw.wait_task(report, timeout=30)["result"]["ok"]
    assert [emus[p].receipts() for p in ("p1", "p2", "p3", "p4")] == [0, 1, 1, 1]


def test_full_queue_answers_429(make_emulator, make_gateway):
    # The first report holds the printer; one more may wait, the next may not.
    emu = make_emulator("p1", "--fault", "late:69:1:2000")
    gw = make_gateway({"p1": emu.link}, "--queue", "1")
    async_ = {"Prefer": "respond-async"}
    first = gw.post("/printers/p1/reports/x", headers=async_).json()["id"]
    wait_for(lambda: gw.task(first)["state"] == "running", 10, "the first report to run")
    assert gw.post("/printers/p1/reports/x", headers=async_).status_code == 202
    full = gw.post("/printers/p1/reports/x", headers=async_)
    assert full.status_code == 429 and full.headers["Content-Type"] == "application/problem+json"
    assert gw.wait_task(first)["result"]["ok"]
