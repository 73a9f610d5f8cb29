/*
 * diagnostic.cpp - the text printer of diagnostic records.
 */
#include "cli/diagnostic.h"

#include <cstdio>

#include "cli/quoted_text.h"

namespace cloakctl {
namespace {

std::string shown(std::string_view text) {
    return without_control_bytes(text, false);
}

std::string lead_of(const Diagnostic &d) {
    std::string out;
    switch (d.lead) {
    case Lead::Place:
        out = shown(d.file);
        if (d.line > 0)
            out += ":" + std::to_string(d.line);
        if (d.line > 0 && d.column > 0)
            out += ":" + std::to_string(d.column);
        return out + ": " + severity_name(d.severity) + ": ";
    case Lead::Tool:
        out = "cloakctl: ";
        if (!d.command.empty())
            out += shown(d.command) + ": ";
        if (!d.subject.empty())
            out += shown(d.subject) + ": ";
        if (d.severity == Severity::Warning)
            out += "warning: ";
        return out;
    case Lead::Log:
        break;
    }
    return "cloakctl: ";
}

} // namespace

std::string severity_name(Severity severity) {
    switch (severity) {
    case Severity::Info:
        return "info";
    case Severity::Warning:
        return "warning";
    case Severity::Error:
        return "error";
    }
    return std::to_string(static_cast<int>(severity));
}

std::string diagnostic_message(const Diagnostic &d) {
    if (d.lead != Lead::Log)
        return shown(d.message);
    /* every line after the first keeps the lead it is shown with */
    const std::string entry = "[" + severity_name(d.severity) + "] " + shown(d.subject) + ": ";
    std::string out;
    std::string_view rest = d.message;
    for (;;) {
        const std::size_t end = rest.find('\n');
        out += entry + shown(rest.substr(0, end));
        if (end == std::string_view::npos)
            return out;
        out += "\n" + lead_of(d);
        rest.remove_prefix(end + 1);
    }
}

std::string diagnostic_text(const Diagnostic &d) {
    return lead_of(d) + diagnostic_message(d);
}

void write_diagnostic(const Diagnostic &d) {
    const std::string text = diagnostic_text(d);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
}

void diagnose(std::string_view text) {
    diagnose(Severity::Error, {}, {}, text);
}

void diagnose(std::string_view command, std::string_view text) {
    diagnose(Severity::Error, command, {}, text);
}

void diagnose(Severity severity, std::string_view command, std::string_view subject,
              std::string_view text) {
    Diagnostic d;
    d.severity = severity;
    d.command = command;
    d.subject = subject;
    d.message = text;
    write_diagnostic(d);
}

} // namespace cloakctl
