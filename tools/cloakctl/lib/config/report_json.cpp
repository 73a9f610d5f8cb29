/*
 * report_json.cpp - the host's report records as JSON objects.
 */
#include "config/report_json.h"

#include <string>

#include "cli/diagnostic_json.h"
#include "config/report_printer.h"

namespace cloakctl {
namespace {

// Builds an ordinary diagnostic first, so a loss has the same shape as a report. A count of 3
// gives the message "3 more errors not kept" and the number 3 in "not_kept".
nlohmann::json loss(Severity severity, const char *what, std::size_t count) {
    Diagnostic d;
    d.severity = severity;
    d.message = std::to_string(count) + " " + what;
    nlohmann::json out = diagnostic_json(d);
    out["not_kept"] = count;
    return out;
}

} // namespace

// Going through diagnostic_of is what masks the keys; fields taken straight from r would bypass
// it.
nlohmann::json report_json(const ReportPrinter &printer, const minihost::Report &r) {
    return diagnostic_json(printer.diagnostic_of(r));
}

// Reads the host's whole record and leaves the printer's position alone, so the result is the same
// before and after print_new.
nlohmann::json::array_t reports_json(const ReportPrinter &printer) {
    nlohmann::json::array_t all;
    for (const minihost::Report &r : minihost::reports())
        all.push_back(report_json(printer, r));
    // A count of zero adds no object: with no reports and no losses the array is empty.
    const minihost::ReportLosses &lost = minihost::report_losses();
    if (lost.errors_not_kept)
        all.push_back(loss(Severity::Error, "more errors not kept", lost.errors_not_kept));
    if (lost.entries_not_tested)
        all.push_back(loss(Severity::Error, "set entries not tested", lost.entries_not_tested));
    if (lost.warnings_not_kept)
        all.push_back(loss(Severity::Warning, "more warnings not kept", lost.warnings_not_kept));
    if (lost.lost_to_memory)
        all.push_back(loss(Severity::Error, "reports lost: out of memory", lost.lost_to_memory));
    return all;
}

} // namespace cloakctl
