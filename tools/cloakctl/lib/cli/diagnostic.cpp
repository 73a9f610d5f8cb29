/*
 * diagnostic.cpp - the one formatter of standard error's lines.
 */
#include "cli/diagnostic.h"

#include <cstdio>

#include "cli/quoted_text.h"

namespace cloakctl {

// Builds the lines for standard error and writes them. placed_line and tool_line only return text,
// with control bytes replaced in each caller-supplied part; write_diagnostic adds the line feed.
// Both diagnose forms join tool_line to it.
std::string placed_line(std::string_view file, int64_t line, int64_t column, Severity severity,
                        std::string_view text) {
    std::string out = without_control_bytes(file, false);
    if (line > 0)
        out += ":" + std::to_string(line);
    if (line > 0 && column > 0)
        out += ":" + std::to_string(column);
    out += severity == Severity::Error ? ": error: " : ": warning: ";
    return out + without_control_bytes(text, false);
}

std::string tool_line(std::string_view command, std::string_view text) {
    std::string out = "cloakctl: ";
    if (!command.empty())
        out += without_control_bytes(command, false) + ": ";
    return out + without_control_bytes(text, false);
}

void write_diagnostic(std::string_view line) {
    // Written by length, since a view need not end in a NUL.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

void diagnose(std::string_view text) {
    write_diagnostic(tool_line({}, text));
}

void diagnose(std::string_view command, std::string_view text) {
    write_diagnostic(tool_line(command, text));
}

} // namespace cloakctl
