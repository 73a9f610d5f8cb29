/*
 * report_json.h - the host's reports as --json gives them: one JSON object
 * each,
 *
 *   {"severity": "error" | "warning" | "info" | ..., "file": FILE or null,
 *    "line": N or null, "message": TEXT, "text": the line as printed}
 *
 * built from the host's own records (reports.h). "text" is the line the
 * report printer shows (report_printer.h), byte for byte, and "message" is
 * that line (lines, for a log entry) without its place and severity, so both carry exactly what the
 * printer lets through, and never a key. What was not kept (past the
 * limits, lost to memory) follows as objects of its own, with the count in
 * "not_kept".
 */
#ifndef CLOAKCTL_REPORT_JSON_H
#define CLOAKCTL_REPORT_JSON_H

#include <nlohmann/json.hpp>

#include "config/report_printer.h"
#include "reports.h"

namespace cloakctl {

/* The report as printer shows it: its lines joined by line feeds. */
nlohmann::json report_json(const ReportPrinter &printer, const minihost::Report &report);

/* Every report kept since the host's reports were last cleared (a session
 * starts afresh), then what was not kept, in that order. */
nlohmann::json::array_t reports_json(const ReportPrinter &printer);

} // namespace cloakctl

#endif /* CLOAKCTL_REPORT_JSON_H */
