/*
 * diagnostic.h - every line cloakctl writes on standard error, in one
 * style, as compilers write theirs:
 *
 *   FILE:LINE[:COL]: error: text      a fault where a place exists
 *   FILE:LINE[:COL]: warning: text    a warning where a place exists
 *   cloakctl: [COMMAND: ]text         where no place exists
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

enum class Severity { Error, Warning };

/* "FILE:LINE[:COL]: error: text"; LINE and COL are left out when 0. */
std::string placed_line(std::string_view file, int64_t line, int64_t column, Severity severity,
                        std::string_view text);

/* "cloakctl: text", or "cloakctl: COMMAND: text" when command is not
 * empty. */
std::string tool_line(std::string_view command, std::string_view text);

/* Writes one line made by placed_line or tool_line, and a line feed, to
 * standard error. */
void write_diagnostic(std::string_view line);

/* tool_line written: cloakctl's own messages. */
void diagnose(std::string_view text);
void diagnose(std::string_view command, std::string_view text);

} // namespace cloakctl

#endif /* CLOAKCTL_DIAGNOSTIC_H */
