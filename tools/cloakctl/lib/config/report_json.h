/*
 * report_json.h - the host's reports as --json gives them: one JSON object
 * each (diagnostic_json.h), of the record the report printer makes of the
 * report (report_printer.h), so that "text" is the text printed without
 * --json, byte for byte, and both carry exactly what the printer lets
 * through, and never a key. What was not kept (past the limits, lost to
 * memory) follows as objects of its own, with the count in "not_kept".
 */
#ifndef CLOAKCTL_REPORT_JSON_H
#define CLOAKCTL_REPORT_JSON_H

#include <nlohmann/json.hpp>

#include "config/report_printer.h"
#include "reports.h"

namespace cloakctl {

/* The report as printer makes its record. */
nlohmann::json report_json(const ReportPrinter &printer, const minihost::Report &report);

/* Every report kept since the host's reports were last cleared (a session
 * starts afresh), then what was not kept, in that order. */
nlohmann::json::array_t reports_json(const ReportPrinter &printer);

} // namespace cloakctl

#endif /* CLOAKCTL_REPORT_JSON_H */
