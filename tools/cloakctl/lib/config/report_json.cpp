/*
 * report_json.cpp - the host's report records as JSON objects.
 */
#include "config/report_json.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/quoted_text.h"
#include "config/report_printer.h"

namespace cloakctl {
namespace {

using minihost::Report;

struct Place {
    std::string file; /* empty: none */
    int64_t line = 0;
};

/* A configuration error is formatted by its reporter; the file and line
 * are its first two arguments when its format starts with them, as the
 * module's and the host's do. */
Place place_of(const Report &r) {
    if (r.kind == Report::Kind::ConfigError) {
        if (r.format.starts_with("%s:%i: ") && r.arguments.size() >= 2)
            return {r.arguments[0], std::atoll(r.arguments[1].c_str())};
        return {};
    }
    if (r.kind == Report::Kind::Log)
        return {};
    return {r.file, r.line};
}

std::string severity_of(const Report &r) {
    // Configuration errors take the default branch, as does any kind not listed here.
    switch (r.kind) {
    case Report::Kind::Warning:
        return "warning";
    case Report::Kind::Log:
        return minihost::log_level_name(r.level);
    default:
        return "error";
    }
}

// Leaves the text untouched when it does not start with lead, so optional parts can be tried one
// after another.
bool take(std::string_view *text, std::string_view lead) {
    if (!text->starts_with(lead))
        return false;
    text->remove_prefix(lead.size());
    return true;
}

/* The printed line without "FILE:LINE[:COL]: ", "cloakctl: " and the
 * severity word that may follow them. */
std::string message_of(std::string_view text, const Report &r, const Place &place) {
    // The place is removed whole or not at all: the work is done on a copy, which is set back to
    // the full text if the line number or the closing ": " is missing. The column may be absent.
    // For example, "a.conf:12:3: warning: too short" ends up as "too short".
    if (!place.file.empty()) {
        std::string_view rest = text;
        // The name is compared in its escaped form, so a file name with a control byte matches a
        // printed line that shows it as \xNN.
        if (take(&rest, without_control_bytes(place.file, false))) {
            if (place.line > 0 && !take(&rest, ":" + std::to_string(place.line)))
                rest = text;
            else if (r.column > 0)
                take(&rest, ":" + std::to_string(r.column));
            if (rest != text && !take(&rest, ": "))
                rest = text;
        }
        text = rest;
    }
    // At most one severity word is removed, and only at the start, so the same word later in the
    // message stays.
    take(&text, "cloakctl: ");
    if (!take(&text, "warning: "))
        take(&text, "error: ");
    return std::string(text);
}

// Builds a record for reports that were dropped, which has no file or line but adds their number
// as not_kept. The 10 characters cut from the message are the "cloakctl: " put in front just
// above.
nlohmann::json loss(const char *severity, const char *what, std::size_t count) {
    const std::string text = "cloakctl: " + std::to_string(count) + " " + what;
    return {{"severity", severity},       {"file", nullptr}, {"line", nullptr},
            {"message", text.substr(10)}, {"text", text},    {"not_kept", count}};
}

} // namespace

// The lines printed for one report are joined with line feeds into text. The file name is masked
// before message_of() compares it with that text, so that a masked name can still be matched and
// no key appears in the file field.
nlohmann::json report_json(const ReportPrinter &printer, const Report &r) {
    std::string text;
    for (const std::string &line : printer.lines_of(r))
        text += (text.empty() ? "" : "\n") + line;
    Place place = place_of(r);
    place.file = printer.masked(place.file); /* a file may be named by a key */
    nlohmann::json out = {{"severity", severity_of(r)}};
    out["file"] = place.file.empty() ? nlohmann::json(nullptr) : nlohmann::json(place.file);
    out["line"] = place.line > 0 ? nlohmann::json(place.line) : nlohmann::json(nullptr);
    out["message"] = message_of(text, r, place);
    out["text"] = text;
    return out;
}

// The kept reports come first, in the host's order, followed by one record for each kind of loss
// whose count is not zero.
nlohmann::json::array_t reports_json(const ReportPrinter &printer) {
    nlohmann::json::array_t all;
    for (const Report &r : minihost::reports())
        all.push_back(report_json(printer, r));
    const minihost::ReportLosses &lost = minihost::report_losses();
    if (lost.errors_not_kept)
        all.push_back(loss("error", "more errors not kept", lost.errors_not_kept));
    if (lost.entries_not_tested)
        all.push_back(loss("error", "set entries not tested", lost.entries_not_tested));
    if (lost.warnings_not_kept)
        all.push_back(loss("warning", "more warnings not kept", lost.warnings_not_kept));
    if (lost.lost_to_memory)
        all.push_back(loss("error", "reports lost: out of memory", lost.lost_to_memory));
    return all;
}

} // namespace cloakctl
