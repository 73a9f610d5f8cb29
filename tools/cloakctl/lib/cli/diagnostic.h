/*
 * diagnostic.h - every report cloakctl makes on standard error is one
 * record: where it points, how severe it is, and what it says. Each sink
 * renders the record and none reads another's output: the text printer
 * here, in the style compilers write theirs,
 *
 *   FILE:LINE[:COL]: error: text          a fault where a place exists
 *   FILE:LINE[:COL]: warning: text        a warning where a place exists
 *   cloakctl: [COMMAND: ][SUBJECT: ]text  cloakctl's own, where none exists
 *   cloakctl: [COMMAND: ][SUBJECT: ]warning: text
 *   cloakctl: [LEVEL] SUBJECT: text       each line of a module's log entry
 *
 * and --json (diagnostic_json.h) one object of the same fields. A fault in
 * cloakctl's own voice carries no severity word; a warning does.
 *
 * Control bytes in the text (and in FILE) are shown as \xNN, so a file
 * name or configuration cannot drive the terminal.
 */
#ifndef CLOAKCTL_DIAGNOSTIC_H
#define CLOAKCTL_DIAGNOSTIC_H

#include <cstdint>
#include <string>
#include <string_view>

namespace cloakctl {

/* On the host's scale of log levels, so that a module's log entry keeps
 * its own level; a level between them is shown as its number. */
enum class Severity : int { Info = 1000, Warning = 3000, Error = 4000 };

/* "error", "warning", "info", or the level's number. */
std::string severity_name(Severity severity);

/* How a diagnostic's text begins (the shapes above). */
enum class Lead {
    Place, /* FILE:LINE[:COL]: SEVERITY: */
    Tool,  /* cloakctl: [COMMAND: ][SUBJECT: ][warning: ] */
    Log,   /* cloakctl: [LEVEL] SUBJECT: before each line */
};

struct Diagnostic {
    Severity severity = Severity::Error;
    Lead lead = Lead::Tool;
    std::string file;    /* the file it concerns; empty: none */
    int64_t line = 0;    /* in file; 0: none */
    int64_t column = 0;  /* in line; 0: none */
    std::string command; /* Lead::Tool: the command speaking; empty: none */
    std::string subject; /* Lead::Tool: what of the input it concerns (a
                          * quoted operand, "line N"); Lead::Log: the
                          * entry's SUBSYSTEM/EVENT; empty: none */
    std::string message; /* Lead::Log: one line or more */
};

/* The record as standard error shows it, one line or more, without the
 * last line feed. */
std::string diagnostic_text(const Diagnostic &diagnostic);

/* That text after the lead of its first line: the message as shown. */
std::string diagnostic_message(const Diagnostic &diagnostic);

/* Writes diagnostic_text and a line feed to standard error. */
void write_diagnostic(const Diagnostic &diagnostic);

/* cloakctl's own fault: "cloakctl: [COMMAND: ]text". */
void diagnose(std::string_view text);
void diagnose(std::string_view command, std::string_view text);

/* cloakctl's own, of any severity, about subject (empty: none). */
void diagnose(Severity severity, std::string_view command, std::string_view subject,
              std::string_view text);

} // namespace cloakctl

#endif /* CLOAKCTL_DIAGNOSTIC_H */
