// SPDX-License-Identifier: MIT
#include "admin_page.h"

namespace fpserve {

// The page does its work in the browser: its script reads /printers, each printer's status and
// /tasks, and builds both tables from the JSON, so a path or field renamed in the gateway must
// change here too. Requests go through call(), which adds the bearer token kept in sessionStorage;
// on 401 it asks for a token, stores it and repeats the request, while a cancelled prompt hands
// the 401 back. The buttons use action(), which shows 202 as queued and otherwise goes by
// result.ok, or by the HTTP status where there is no result.
const std::string &adminPage() {
    // Built once, on the first call. The raw string ends at the first )html", so that sequence
    // must not occur in the page. refresh() runs at load, every 2 seconds and after an action; it
    // empties a table only once the new list has arrived, then asks for the printers' statuses one
    // after another. Cells are filled through textContent, so markup in a printer's or task's data
    // shows as plain text. A printer's state doubles as its CSS class: ready, busy and offline
    // must match the style rules to get their colours.
    static const std::string page = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>fpserve — printers</title>
<style>
body { font-family: sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.4em; }
table { border-collapse: collapse; margin-bottom: 1.5em; }
th, td { border: 1px solid #bbb; padding: 0.3em 0.6em; text-align: left; vertical-align: top; }
th { background: #eee; }
.ready { color: #070; font-weight: bold; }
.busy { color: #a60; font-weight: bold; }
.offline { color: #b00; font-weight: bold; }
.err { color: #b00; }
button { margin-right: 0.3em; }
#message { min-height: 1.2em; }
</style>
</head>
<body>
<h1>Printers</h1>
<p id="message"></p>
<table id="printers">
<thead><tr><th>Printer</th><th>Port</th><th>State</th><th>Status</th><th>Queue</th><th>Serial number</th><th>Actions</th></tr></thead>
<tbody></tbody>
</table>
<h1>Last tasks</h1>
<table id="tasks">
<thead><tr><th>Task</th><th>Printer</th><th>Kind</th><th>State</th><th>Created</th><th>Outcome</th></tr></thead>
<tbody></tbody>
</table>
<script>
"use strict";
let token = sessionStorage.getItem("fpserve-token") || "";
function headers(extra) {
  const h = Object.assign({}, extra || {});
  if (token) h["Authorization"] = "Bearer " + token;
  return h;
}
async function call(method, path, body) {
  const init = { method: method, headers: headers(body ? { "Content-Type": "application/json" } : {}) };
  if (body) init.body = JSON.stringify(body);
  const r = await fetch(path, init);
  if (r.status === 401) {
    const t = prompt("Token for this gateway");
    if (t) { token = t; sessionStorage.setItem("fpserve-token", t); return call(method, path, body); }
  }
  return r;
}
function cell(row, text, cls) {
  const td = document.createElement("td");
  td.textContent = text;
  if (cls) td.className = cls;
  row.appendChild(td);
  return td;
}
function say(text) { document.getElementById("message").textContent = text; }
async function action(id, what) {
  const paths = { status: ["GET", "/printers/" + id + "/status?fresh=true"],
                  x: ["POST", "/printers/" + id + "/reports/x"],
                  display: ["POST", "/printers/" + id + "/display"] };
  const [method, path] = paths[what];
  const body = what === "display" ? { upper: "Display test", lower: new Date().toLocaleTimeString() } : undefined;
  say(what + " on " + id + "…");
  const r = await call(method, path, body);
  const j = await r.json();
  const ok = j.result ? j.result.ok : r.ok;
  say(what + " on " + id + ": " + (r.status === 202 ? "queued" : ok ? "done" : "refused " + JSON.stringify((j.result && j.result.errors) || j.detail || "")));
  refresh();
}
async function refresh() {
  try {
    const r = await call("GET", "/printers");
    const printers = (await r.json()).printers;
    const body = document.querySelector("#printers tbody");
    body.replaceChildren();
    for (const p of printers) {
      const s = await (await call("GET", "/printers/" + p.id + "/status")).json();
      const tr = document.createElement("tr");
      tr.id = "printer-" + p.id;
      cell(tr, p.id);
      cell(tr, p.port);
      cell(tr, p.state, p.state);
      const names = (s.errors || []).concat(s.states || []);
      cell(tr, s.readAt ? names.join(" ") || "OK" : "not read yet", (s.errors || []).length ? "err" : "");
      cell(tr, String(p.queueLength));
      cell(tr, p.serialNumber || "");
      const td = cell(tr, "");
      for (const [what, label] of [["status", "Status"], ["x", "X report"], ["display", "Display test"]]) {
        const b = document.createElement("button");
        b.textContent = label;
        b.className = "action-" + what;
        b.onclick = () => action(p.id, what);
        td.appendChild(b);
      }
      body.appendChild(tr);
    }
    const tasks = (await (await call("GET", "/tasks?limit=15")).json()).tasks;
    const tb = document.querySelector("#tasks tbody");
    tb.replaceChildren();
    for (const t of tasks) {
      const tr = document.createElement("tr");
      cell(tr, t.id.substring(0, 8));
      cell(tr, t.printer);
      cell(tr, t.kind);
      cell(tr, t.state);
      cell(tr, t.created);
      const res = t.result;
      cell(tr, !res ? "" : res.ok ? "ok" : "refused " + ((res.errors || []).join(" ") || res.detail || ""), res && !res.ok ? "err" : "");
      tb.appendChild(tr);
    }
  } catch (e) {
    say("gateway not reachable: " + e);
  }
}
refresh();
setInterval(refresh, 2000);
</script>
</body>
</html>
)html";
    // The reference stays valid until the program ends, so callers need no copy of the page.
    return page;
}

}  // namespace fpserve
