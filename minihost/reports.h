/*
 * reports.h - what the host was told: configuration errors and log entries,
 * kept in order for whoever drives the host (tests, cloakctl) and echoed to
 * a stream, one line per line of text.
 */
#ifndef MINIHOST_REPORTS_H
#define MINIHOST_REPORTS_H

#include <cstdio>
#include <string>
#include <vector>

namespace minihost {

struct Report {
    enum class Kind { ConfigError, Log };
    Kind kind;
    int level;             /* log level; 0 for a configuration error */
    std::string subsystem; /* log entries only */
    std::string event_id;  /* log entries only */
    std::string text;
};

/* Every report since the last reports_clear(), oldest first. */
const std::vector<Report> &reports();
void reports_clear();

/* Where reports are echoed as they arrive; null to echo nothing. */
void reports_echo_to(std::FILE *stream);

/* Name of a log level as echoed: "info", "warning", "error" or the number. */
std::string log_level_name(int level);

} // namespace minihost

#endif /* MINIHOST_REPORTS_H */
