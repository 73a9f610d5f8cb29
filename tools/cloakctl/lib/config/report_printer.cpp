/*
 * report_printer.cpp - the formatter of the host's reports.
 */
#include "report_printer.h"

#include <cstdio>

#include "exit_status.h"
#include "quoted_text.h"

namespace cloakctl {
namespace {

using minihost::Report;

std::string location(const Report &r) {
    std::string out = r.file;
    if (r.line > 0)
        out += ":" + std::to_string(r.line);
    if (r.column > 0)
        out += ":" + std::to_string(r.column);
    return out + ": ";
}

void print_line(const std::string &line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

std::string count_of(std::size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

std::string report_line(const Report &r) {
    switch (r.kind) {
    case Report::Kind::ConfigError:
        return without_control_bytes(r.text, false);
    case Report::Kind::Log:
        return without_control_bytes("[" + minihost::log_level_name(r.level) + "] " + r.subsystem +
                                         "/" + r.event_id + ": " + r.text,
                                     true);
    case Report::Kind::ParseError:
        return without_control_bytes(location(r) + r.text, false);
    case Report::Kind::Warning:
        return without_control_bytes(location(r) + "warning: " + r.text, false);
    case Report::Kind::ReadError:
        return without_control_bytes("cloakctl: cannot read config \"" + r.file + "\": " + r.text,
                                     false);
    }
    return without_control_bytes(r.text, false);
}

void ReportPrinter::print_new() {
    const auto &all = minihost::reports();
    for (; printed_ < all.size(); printed_++)
        print_line(report_line(all[printed_]));

    const minihost::ReportLosses &now = minihost::report_losses();
    const std::size_t errors = now.errors_not_kept - shown_.errors_not_kept;
    const std::size_t untested = now.entries_not_tested - shown_.entries_not_tested;
    if (errors > 0 || untested > 0) {
        std::string line =
            "cloakctl: too many errors: stopped after " + std::to_string(minihost::kMaxErrors);
        if (errors > 0)
            line += "; " + count_of(errors, "more error", "more errors") + " not shown";
        if (untested > 0)
            line += "; " + count_of(untested, "set entry", "set entries") + " not tested";
        print_line(line);
    }
    if (const std::size_t warnings = now.warnings_not_kept - shown_.warnings_not_kept)
        print_line("cloakctl: too many warnings: " +
                   count_of(warnings, "more warning", "more warnings") + " not shown");
    if (const std::size_t lost = now.lost_to_memory - shown_.lost_to_memory)
        print_line("cloakctl: " + count_of(lost, "report", "reports") + " lost: out of memory");
    shown_ = now;
    std::fflush(stderr);
}

int out_of_memory_status() {
    std::fputs("cloakctl: out of memory\n", stderr);
    return EXIT_USAGE;
}

} // namespace cloakctl
