// SPDX-License-Identifier: MIT
#include "openapi.h"

#include "fp_version.h"

namespace fpserve {

using nlohmann::json;

namespace {

json ref(const std::string &name) { return {{"$ref", "#/components/schemas/" + name}}; }

json idParam() {
    return {{"name", "id"}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}},
            {"description", "the printer's id, as --printer named it"}};
}

json problems(std::initializer_list<int> codes) {
    static const std::map<int, std::string> why = {
        {400, "malformed request or JSON"}, {401, "no or a wrong bearer token"},
        {403, "foreign Origin or Host"},     {404, "unknown printer, task or command"},
        {409, "the same Idempotency-Key is still running"},
        {413, "body over 64 KiB"},           {415, "body not application/json"},
        {422, "unrepresentable text, non-finite amount, reused key with another body"},
        {429, "the printer's queue is full"}, {503, "the printer stayed offline"}};
    json r;
    for (int c : codes)
        r[std::to_string(c)] = {{"description", why.at(c)},
                                {"content", {{"application/problem+json", {{"schema", ref("Problem")}}}}}};
    return r;
}

json taskOp(const std::string &summary, const json &body, bool hasBody = true) {
    json op;
    op["summary"] = summary;
    op["parameters"] = json::array({idParam(),
                                    {{"name", "Idempotency-Key"}, {"in", "header"}, {"schema", {{"type", "string"}}},
                                     {"description", "the same key with the same body gives the stored outcome"}},
                                    {{"name", "Prefer"}, {"in", "header"}, {"schema", {{"type", "string"}}},
                                     {"description", "respond-async: 202 at once"}},
                                    {{"name", "wait"}, {"in", "query"}, {"schema", {{"type", "integer"}}},
                                     {"description", "milliseconds to wait for the task before 202 (default 10000)"}}});
    if (hasBody)
        op["requestBody"] = {{"required", true}, {"content", {{"application/json", {{"schema", body}}}}}};
    json responses = problems({400, 401, 403, 404, 409, 413, 415, 422, 429, 503});
    responses["200"] = {{"description", "the task ended; result.ok tells whether the printer took it"},
                        {"content", {{"application/json", {{"schema", ref("Task")}}}}}};
    responses["202"] = {{"description", "accepted; Location names the task"},
                        {"headers", {{"Location", {{"schema", {{"type", "string"}}}}}}},
                        {"content", {{"application/json", {{"schema", ref("Task")}}}}}};
    op["responses"] = responses;
    return op;
}

json getOp(const std::string &summary, const json &schema, bool withId, const std::string &type = "application/json") {
    json op;
    op["summary"] = summary;
    if (withId) op["parameters"] = json::array({idParam()});
    json responses = problems({401, 403, 404});
    responses["200"] = {{"description", "OK"}, {"content", {{type, {{"schema", schema}}}}}};
    op["responses"] = responses;
    return op;
}

// The shapes the bodies' fields take.
const json kText = {{"type", "string"}};
const json kAmount = {{"type", "number"}};
const json kLetter = {{"type", "string"}, {"minLength", 1}, {"maxLength", 1}};

json schemas() {
    json s;
    s["Problem"] = {{"type", "object"},
                    {"properties",
                     {{"type", {{"type", "string"}}},
                      {"title", {{"type", "string"}}},
                      {"status", {{"type", "integer"}}},
                      {"detail", {{"type", "string"}}},
                      {"pointer", {{"type", "string"}, {"description", "JSON pointer to the offending field"}}}}}};
    s["Exchange"] = {{"type", "object"},
                     {"properties",
                      {{"ok", {{"type", "boolean"}}},
                       {"code", {{"type", "integer"}}},
                       {"name", {{"type", "string"}}},
                       {"sent", {{"type", "string"}}},
                       {"reply", {{"type", "string"}}},
                       {"fields", {{"type", "array"}, {"items", {{"type", "string"}}}}},
                       {"errorWord", {{"type", "integer"}}},
                       {"errors", {{"type", "array"}, {"items", {{"type", "string"}}}}},
                       {"states", {{"type", "array"}, {"items", {{"type", "string"}}}}},
                       {"status", {{"type", "array"}, {"items", {{"type", "integer"}}}, {"minItems", 6}, {"maxItems", 6}}},
                       {"step", {{"type", "string"}}}}}};
    s["Task"] = {{"type", "object"},
                 {"required", {"id", "state"}},
                 {"properties",
                  {{"id", {{"type", "string"}}},
                   {"printer", {{"type", "string"}}},
                   {"kind", {{"type", "string"}}},
                   {"state", {{"enum", {"queued", "running", "done", "interrupted"}}}},
                   {"created", {{"type", "string"}}},
                   {"started", {{"type", {"string", "null"}}}},
                   {"finished", {{"type", {"string", "null"}}}},
                   {"location", {{"type", "string"}}},
                   {"result", {{"type", {"object", "null"}},
                               {"description", "an exchange, or {ok, steps, failedStep, errors, receiptOpen}"}}}}}};
    s["Printer"] = {{"type", "object"},
                    {"properties",
                     {{"id", {{"type", "string"}}},
                      {"port", {{"type", "string"}}},
                      {"baud", {{"type", "integer"}}},
                      {"state", {{"enum", {"ready", "busy", "offline"}}}},
                      {"diagnostic", {{"type", "string"}}},
                      {"serialNumber", {{"type", "string"}}},
                      {"queueLength", {{"type", "integer"}}}}}};
    s["Status"] = {{"type", "object"},
                   {"properties",
                    {{"printer", {{"type", "string"}}},
                     {"busy", {{"type", "boolean"}}},
                     {"state", {{"enum", {"ready", "busy", "offline"}}}},
                     {"readAt", {{"type", {"string", "null"}}}},
                     {"errorWord", {{"type", "integer"}}},
                     {"errors", {{"type", "array"}, {"items", {{"type", "string"}}}}},
                     {"states", {{"type", "array"}, {"items", {{"type", "string"}}}}},
                     {"status", {{"type", "array"}, {"items", {{"type", "integer"}}}}},
                     {"receiptOpen", {{"type", "boolean"}}}}}};
    s["Receipt"] = {{"type", "object"},
                    {"required", {"items", "payments"}},
                    {"properties",
                     {{"items", {{"type", "array"}, {"minItems", 1},
                                 {"items", {{"type", "object"}, {"required", {"text", "amount"}},
                                            {"properties", {{"text", kText}, {"group", kLetter}, {"amount", kAmount}}}}}}},
                      {"payments", {{"type", "array"}, {"minItems", 1},
                                    {"items", {{"type", "object"}, {"required", {"amount"}},
                                               {"properties", {{"type", kLetter}, {"text", kText}, {"amount", kAmount}}}}}}},
                      {"display", {{"type", "boolean"}}}}}};
    return s;
}

json paths() {
    json p;
    p["/"]["get"] = getOp("the admin page", {{"type", "string"}}, false, "text/html");
    p["/openapi.json"]["get"] = getOp("this document", {{"type", "object"}}, false);
    p["/metrics"]["get"] = getOp("Prometheus metrics", {{"type", "string"}}, false, "text/plain");
    p["/printers"]["get"] = getOp("every printer", {{"type", "object"}, {"properties", {{"printers", {{"type", "array"}, {"items", ref("Printer")}}}}}}, false);
    p["/printers/{id}"]["get"] = getOp("one printer", ref("Printer"), true);
    json st = getOp("the last status read, from memory; fresh=true reads it (a task)", ref("Status"), true);
    st["parameters"].push_back({{"name", "fresh"}, {"in", "query"}, {"schema", {{"type", "boolean"}}}});
    p["/printers/{id}/status"]["get"] = st;
    p["/printers/{id}/trace"]["get"] = getOp(
        "the last lines of the line's trace (none when --trace writes them to a file)",
        {{"type", "object"}, {"properties", {{"lines", {{"type", "array"}, {"items", {{"type", "string"}}}}},
                                             {"file", {{"type", "string"}}}}}},
        true);
    p["/printers/{id}/receipts"]["post"] = taskOp("one fiscal receipt: open, sales, subtotal, payments, close", ref("Receipt"));
    p["/printers/{id}/receipts/open/finish"]["post"] =
        taskOp("pay what is due on the open fiscal receipt and close it",
               {{"type", "object"}, {"properties", {{"type", kLetter}}}});
    p["/printers/{id}/reset"]["post"] =
        taskOp("close an open non-fiscal receipt and clear the display; an open fiscal receipt is reported, not voided",
               {{"type", "object"}}, false);
    p["/printers/{id}/nonfiscal"]["post"] = taskOp(
        "a non-fiscal receipt of lines",
        {{"type", "object"}, {"required", {"lines"}}, {"properties", {{"lines", {{"type", "array"}, {"items", kText}}}}}});
    p["/printers/{id}/reports/x"]["post"] = taskOp("X report", {{"type", "object"}}, false);
    p["/printers/{id}/reports/z"]["post"] = taskOp("Z report (closes the day)", {{"type", "object"}}, false);
    p["/printers/{id}/cash"]["post"] = taskOp(
        "cash in, or out with a negative amount",
        {{"type", "object"}, {"required", {"amount"}}, {"properties", {{"amount", kAmount}}}});
    json dt = taskOp("the printer's clock (a task)", {{"type", "object"}}, false);
    dt.erase("requestBody");
    p["/printers/{id}/datetime"]["get"] = dt;
    p["/printers/{id}/datetime"]["put"] = taskOp(
        "set the printer's clock",
        {{"type", "object"}, {"required", {"date", "time"}},
         {"properties", {{"date", {{"type", "string"}, {"pattern", "^\\d\\d-\\d\\d-\\d\\d$"}}},
                         {"time", {{"type", "string"}, {"pattern", "^\\d\\d:\\d\\d(:\\d\\d)?$"}}}}}});
    p["/printers/{id}/display"]["post"] = taskOp(
        "the customer display's upper and lower line",
        {{"type", "object"}, {"properties", {{"upper", kText}, {"lower", kText}}}});
    json cmd = taskOp("any command function by its C name, with its arguments",
                      {{"type", "object"}, {"properties", {{"args", {{"type", "array"}}}}}});
    cmd["parameters"].push_back({{"name", "name"}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}}});
    p["/printers/{id}/commands/{name}"]["post"] = cmd;
    json task = getOp("a task", ref("Task"), false);
    task["parameters"] = json::array({{{"name", "id"}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}}}});
    p["/tasks/{id}"]["get"] = task;
    json tasks = getOp("the latest tasks", {{"type", "object"}, {"properties", {{"tasks", {{"type", "array"}, {"items", ref("Task")}}}}}}, false);
    tasks["parameters"] = json::array({{{"name", "limit"}, {"in", "query"}, {"schema", {{"type", "integer"}}}}});
    p["/tasks"]["get"] = tasks;
    return p;
}

}  // namespace

const json &openApi() {
    static const json doc = [] {
        json d;
        d["openapi"] = "3.1.0";
        d["info"] = {{"title", "fpserve"}, {"version", FP_VERSION_STRING},
                     {"description", "KL4470M fiscal printers over HTTP/JSON; texts are UTF-8."}};
        d["components"]["schemas"] = schemas();
        d["components"]["securitySchemes"]["bearer"] = {{"type", "http"}, {"scheme", "bearer"}};
        d["security"] = json::array({{{"bearer", json::array()}}});

        d["paths"] = paths();
        return d;
    }();
    return doc;
}

}  // namespace fpserve
