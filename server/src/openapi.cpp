// SPDX-License-Identifier: MIT
#include "openapi.h"

#include "fp_version.h"

namespace fpserve {

using nlohmann::json;

namespace {

json ref(const std::string &name) { return {{"$ref", "#/components/schemas/" + name}}; }

// <a> with the keys of <b> added (or replaced).
json merged(json a, const json &b) {
    a.update(b);
    return a;
}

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
        {429, "the printer's queue is full"}, {500, "the job failed inside the gateway"},
        {503, "the printer stayed offline"}};
    json r;
    for (int c : codes) {
        // These two are tasks that ended: the problem carries the task.
        const char *schema = c == 500 || c == 503 ? "TaskProblem" : "Problem";
        r[std::to_string(c)] = {{"description", why.at(c)},
                                {"content", {{"application/problem+json", {{"schema", ref(schema)}}}}}};
    }
    return r;
}

// What a request that runs a task may answer; <done> with what 200 carries.
json taskResponses(json responses, const json &done, const std::string &doneWhy) {
    const json taskId = {{"Task-Id", {{"schema", {{"type", "string"}}}}}};
    responses["200"] = {{"description", doneWhy},
                        {"headers", taskId},
                        {"content", {{"application/json", {{"schema", done}}}}}};
    responses["202"] = {{"description", "accepted; Location names the task"},
                        {"headers", merged(taskId, {{"Location", {{"schema", {{"type", "string"}}}}}})},
                        {"content", {{"application/json", {{"schema", ref("Task")}}}}}};
    return responses;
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
    // A body with no required field may be left out: the server takes none as {}.
    if (hasBody)
        op["requestBody"] = {{"required", body.contains("required")},
                             {"content", {{"application/json", {{"schema", body}}}}}};
    op["responses"] = taskResponses(problems({400, 401, 403, 404, 409, 413, 415, 422, 429, 500, 503}), ref("Task"),
                                    "the task ended; result.ok tells whether the printer took it");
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
const json kDisplayLine = {{"type", "string"}, {"maxLength", 20}};
const json kTexts = {{"type", "array"}, {"items", kText}};
const json kBool = {{"type", "boolean"}};
const json kInt = {{"type", "integer"}};
const json kState = {{"enum", {"ready", "busy", "offline"}}};

json object(const json &properties, const std::vector<std::string> &required = {}) {
    json o = {{"type", "object"}, {"properties", properties}};
    if (!required.empty()) o["required"] = required;
    return o;
}

// One command's exchange with the printer, as a task's result or a step of one.
json exchangeProperties() {
    return {{"ok", kBool},
            {"refusedByDriver", merged(kBool, {{"description", "the driver sent nothing (no port, a bad argument)"}})},
            {"code", kInt},
            {"name", kText},
            {"sent", kText},
            {"reply", kText},
            {"fields", kTexts},
            {"errorWord", kInt},
            {"errors", kTexts},
            {"states", kTexts},
            {"status", {{"type", "array"}, {"items", kInt}, {"minItems", 6}, {"maxItems", 6}}},
            {"seconds", kAmount},
            {"step", merged(kText, {{"description", "within the steps of a job"}})}};
}

json taskProperties() {
    const json nullableText = {{"type", {"string", "null"}}};
    return {{"id", kText},
            {"printer", kText},
            {"kind", kText},
            {"state", {{"enum", {"queued", "running", "done", "interrupted"}}}},
            {"created", kText},
            {"started", nullableText},
            {"finished", nullableText},
            {"location", kText},
            {"result",
             {{"anyOf", {{{"type", "null"}}, ref("Exchange"), ref("DateTime"), ref("StatusRead"), ref("Steps"),
                         ref("Interrupted"), ref("Failure")}},
              {"description", "null until the task ends"}}}};
}

json problemProperties() {
    return {{"type", kText},
            {"title", kText},
            {"status", kInt},
            {"detail", kText},
            {"pointer", merged(kText, {{"description", "JSON pointer to the offending field"}})}};
}

json schemas() {
    json s;
    s["Problem"] = object(problemProperties(), {"type", "title", "status"});
    s["TaskProblem"] = object(merged(merged(taskProperties(), problemProperties()),
                                     {{"task", merged(kText, {{"description", "the task's id"}})}}),
                              {"type", "title", "status", "task", "id", "state"});
    s["TaskProblem"]["description"] = "a task that ended without the printer: offline, or failed in the gateway";
    s["Exchange"] = object(exchangeProperties(), {"ok"});
    s["DateTime"] = object(merged(exchangeProperties(), {{"date", kText}, {"time", kText}}), {"ok"});
    s["DateTime"]["description"] = "GET datetime: the exchange, with its fields by name";
    s["StatusRead"] = object(merged(exchangeProperties(), {{"status", ref("Status")}}), {"ok", "status"});
    s["StatusRead"]["description"] = "status?fresh=true: the exchange, its status as GET status shows it";
    s["Steps"] = object({{"ok", kBool},
                         {"steps", {{"type", "array"}, {"items", ref("Exchange")}}},
                         {"failedStep", kText},
                         {"errors", kTexts},
                         {"errorWord", kInt},
                         {"receiptOpen", kBool},
                         {"detail", kText},
                         {"paid", kAmount},
                         {"receiptNumber", kText},
                         {"fiscalReceiptNumber", kText}},
                        {"ok", "steps"});
    s["Steps"]["description"] = "a job of several commands, up to the first the printer refused";
    s["Interrupted"] = object({{"ok", kBool},
                               {"interrupted", kBool},
                               {"sent", merged(kBool, {{"description", "whether the job had begun to print"}})},
                               {"detail", kText},
                               {"receiptOpen", {{"type", {"boolean", "null"}}}},
                               {"nonfiscalOpen", kBool},
                               {"statusAfterRestart", ref("Exchange")}},
                              {"ok", "interrupted", "sent"});
    s["Interrupted"]["description"] = "a task the gateway's last stop cut short";
    s["Failure"] = object({{"ok", kBool}, {"offline", kBool}, {"detail", kText}}, {"ok", "detail"});
    s["Task"] = object(taskProperties(), {"id", "printer", "kind", "state", "created", "started", "finished", "result",
                                          "location"});
    s["Printer"] = object({{"id", kText},
                           {"port", kText},
                           {"baud", kInt},
                           {"state", kState},
                           {"offlineReason", merged(kText, {{"description", "while offline"}})},
                           {"diagnostic", kText},
                           {"serialNumber", kText},
                           {"queueLength", kInt},
                           {"runningTask", {{"type", {"string", "null"}}}}},
                          {"id", "port", "baud", "state", "diagnostic", "serialNumber", "queueLength", "runningTask"});
    s["Status"] = object({{"printer", kText},
                          {"busy", kBool},
                          {"state", kState},
                          {"readAt", {{"type", {"string", "null"}}, {"description", "null until a status has been read"}}},
                          {"command", merged(kText, {{"description", "the command whose reply it is"}})},
                          {"errorWord", kInt},
                          {"errors", kTexts},
                          {"states", kTexts},
                          {"status", {{"type", "array"}, {"items", kInt}, {"minItems", 6}, {"maxItems", 6}}},
                          {"receiptOpen", kBool},
                          {"nonfiscalOpen", kBool}},
                         {"printer", "busy", "state", "readAt"});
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
    p["/"]["get"]["security"] = json::array();  // the page asks for the token itself
    p["/"]["get"]["responses"].erase("401");
    p["/openapi.json"]["get"] = getOp("this document", {{"type", "object"}}, false);
    p["/metrics"]["get"] = getOp("Prometheus metrics", {{"type", "string"}}, false, "text/plain");
    p["/printers"]["get"] = getOp("every printer", object({{"printers", {{"type", "array"}, {"items", ref("Printer")}}}}, {"printers"}), false);
    p["/printers/{id}"]["get"] = getOp("one printer", ref("Printer"), true);
    json st = getOp("the last status read, from memory; fresh=true reads it (a task)", ref("Status"), true);
    st["parameters"].push_back({{"name", "fresh"}, {"in", "query"}, {"schema", {{"type", "boolean"}}}});
    st["parameters"].push_back({{"name", "wait"}, {"in", "query"}, {"schema", {{"type", "integer"}}},
                                {"description", "with fresh=true: milliseconds to wait for the task before 202"}});
    st["responses"] = taskResponses(problems({400, 401, 403, 404, 429, 500, 503}),
                                    {{"anyOf", {ref("Status"), ref("Task")}}},
                                    "the status; with fresh=true the task that read it");
    p["/printers/{id}/status"]["get"] = st;
    p["/printers/{id}/trace"]["get"] = getOp(
        "the last lines of the line's trace (none when --trace writes them to a file)",
        object({{"printer", kText},
                {"lines", kTexts},
                {"file", merged(kText, {{"description", "the trace file, with --trace"}})}},
               {"printer", "lines"}),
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
        {{"type", "object"}, {"properties", {{"upper", kDisplayLine}, {"lower", kDisplayLine}}}});
    json cmd = taskOp("any command function by its C name, with its arguments",
                      {{"type", "object"}, {"properties", {{"args", {{"type", "array"}}}}}});
    cmd["parameters"].push_back({{"name", "name"}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}}});
    p["/printers/{id}/commands/{name}"]["post"] = cmd;
    json task = getOp("a task", ref("Task"), false);
    task["parameters"] = json::array({{{"name", "id"}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}}}});
    p["/tasks/{id}"]["get"] = task;
    json tasks = getOp("the latest tasks", object({{"tasks", {{"type", "array"}, {"items", ref("Task")}}}}, {"tasks"}), false);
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
