# SPDX-License-Identifier: MIT
"""A receipt is printed once, however often it is asked for and whatever
happens to the gateway in between."""
import concurrent.futures
import copy
import signal

from conftest import RECEIPT, wait_for


def test_same_key_five_times_prints_one_receipt(one):
    gw, emu = one
    headers = {"Idempotency-Key": "order-17"}
    answers = [gw.post("/printers/p1/receipts", RECEIPT, headers=headers) for _ in range(5)]
    assert all(a.status_code == 200 for a in answers)
    assert len({a.json()["id"] for a in answers}) == 1
    assert [a.headers.get("Idempotent-Replayed") for a in answers] == [None] + ["true"] * 4
    assert emu.receipts() == 1

    other = copy.deepcopy(RECEIPT)
    other["items"][0]["amount"] = 13
    r = gw.post("/printers/p1/receipts", other, headers=headers)
    assert r.status_code == 422 and r.headers["Content-Type"] == "application/problem+json"
    # Another endpoint under the same key is another request too.
    assert gw.post("/printers/p1/reports/x", headers=headers).status_code == 422
    assert emu.receipts() == 1


def test_second_request_while_the_first_runs(make_emulator, make_gateway):
    # The close is answered late, so the second request arrives mid-receipt.
    emu = make_emulator("p1", "--fault", "late:56:1:2500")
    gw = make_gateway({"p1": emu.link}, "--wait", "30000")
    headers = {"Idempotency-Key": "order-18"}
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        first = pool.submit(gw.post, "/printers/p1/receipts", RECEIPT, headers=headers)
        wait_for(lambda: gw.get("/printers/p1").json()["state"] == "busy", 10, "the receipt to start")
        second = pool.submit(gw.post, "/printers/p1/receipts", RECEIPT, headers=headers)
        a, b = first.result(timeout=60), second.result(timeout=60)
    assert a.status_code == b.status_code == 200
    assert a.json()["id"] == b.json()["id"] and b.headers["Idempotent-Replayed"] == "true"
    assert emu.receipts() == 1


def test_short_wait_for_a_running_key_answers_409(make_emulator, make_gateway):
    emu = make_emulator("p1", "--fault", "late:56:1:2500")
    gw = make_gateway({"p1": emu.link}, "--wait", "200")
    headers = {"Idempotency-Key": "order-19", "Prefer": "respond-async"}
    first = gw.post("/printers/p1/receipts", RECEIPT, headers=headers)
    assert first.status_code == 202
    wait_for(lambda: gw.task(first.json()["id"])["state"] == "running", 10, "the receipt to run")
    second = gw.post("/printers/p1/receipts", RECEIPT, headers=headers)
    assert second.status_code == 409 and second.headers["Location"] == "/tasks/" + first.json()["id"]
    assert gw.wait_task(first.json()["id"])["result"]["ok"]
    assert emu.receipts() == 1


def test_sigkill_mid_receipt_then_retries_print_nothing_new(make_emulator, make_gateway):
    # The second sale's reply comes 4 s late: the gateway dies after the first.
    emu = make_emulator("p1", "--fault", "late:49:2:4000")
    gw = make_gateway({"p1": emu.link})
    headers = {"Idempotency-Key": "order-20", "Prefer": "respond-async"}
    task_id = gw.post("/printers/p1/receipts", RECEIPT, headers=headers).json()["id"]
    wait_for(lambda: "Хлеб ржаной" in emu.paper(), 10, "the first sale")
    gw.kill(signal.SIGKILL)

    gw.start()
    task = wait_for(lambda: (lambda t: t if t["result"].get("receiptOpen") is not None else None)(gw.task(task_id)),
                    20, "the interrupted task's status")
    assert task["state"] == "interrupted"
    assert task["result"]["sent"] is True and task["result"]["receiptOpen"] is True
    for _ in range(5):
        again = gw.post("/printers/p1/receipts", RECEIPT, headers={"Idempotency-Key": "order-20"})
        assert again.status_code == 200 and again.json()["id"] == task_id
        assert again.json()["state"] == "interrupted"
    assert emu.receipts() == 0 and emu.openings() == 1  # nothing new began, the first is still open

    fin = gw.post("/printers/p1/receipts/open/finish").json()["result"]
    assert fin["ok"], fin
    assert emu.receipts() == 1


def test_queued_task_of_a_stopped_gateway_runs_on_retry(make_emulator, make_gateway):
    # The first receipt blocks the queue; the second never starts before the kill.
    emu = make_emulator("p1", "--fault", "late:49:1:3000")
    gw = make_gateway({"p1": emu.link})
    async_headers = {"Prefer": "respond-async"}
    gw.post("/printers/p1/receipts", RECEIPT, headers=dict(async_headers, **{"Idempotency-Key": "a"}))
    second = gw.post("/printers/p1/receipts", RECEIPT, headers=dict(async_headers, **{"Idempotency-Key": "b"}))
    assert gw.task(second.json()["id"])["state"] == "queued"
    gw.kill(signal.SIGKILL)

    gw.start()
    stopped = gw.task(second.json()["id"])
    assert stopped["state"] == "interrupted" and stopped["result"]["sent"] is False
    # The first was mid-receipt: the caller finishes it, then retries the second.
    assert gw.post("/printers/p1/receipts/open/finish").json()["result"]["ok"]
    retry = gw.post("/printers/p1/receipts", RECEIPT, headers={"Idempotency-Key": "b"})
    assert retry.status_code == 200 and retry.json()["result"]["ok"], retry.text
    assert gw.get("/tasks/" + second.json()["id"]).status_code == 404
    assert emu.receipts() == 2
