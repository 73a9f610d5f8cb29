/*
 * reports.cpp - config_error and do_zemrik_log for the stand-in host.
 *
 * Nothing is dropped: a report of any length is kept whole and echoed
 * whole. A configuration error prints as its text; a log entry as
 * "[level] subsystem/EVENT_ID: message", so a message with a line feed
 * prints as two lines.
 */
#include "reports.h"

#include <cstdarg>

#include "quobbleton.h"

namespace minihost {
namespace {

std::vector<Report> report_list;
std::FILE *echo_stream = stderr;

void echo(const std::string &line) {
    if (!echo_stream)
        return;
    std::fwrite(line.data(), 1, line.size(), echo_stream);
    std::fputc('\n', echo_stream);
    std::fflush(echo_stream);
}

std::string vformat(const char *format, va_list ap) {
    va_list again;
    va_copy(again, ap);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, ap);
    std::string text;
    if (n < 0) {
        text = format;
    } else if (static_cast<std::size_t>(n) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(n));
    } else {
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return text;
}

} // namespace

const std::vector<Report> &reports() {
    return report_list;
}

void reports_clear() {
    report_list.clear();
}

void reports_echo_to(std::FILE *stream) {
    echo_stream = stream;
}

std::string log_level_name(int level) {
    switch (level) {
    case LOG_LEVEL_INFO:
        return "info";
    case LOG_LEVEL_WARNING:
        return "warning";
    case LOG_LEVEL_ERROR:
        return "error";
    default:
        return std::to_string(level);
    }
}

} // namespace minihost

using minihost::Report;

extern "C" void config_error(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = minihost::vformat(format ? format : "", ap);
    va_end(ap);
    minihost::echo(text);
    minihost::report_list.push_back(Report{Report::Kind::ConfigError, 0, {}, {}, std::move(text)});
}

extern "C" void do_zemrik_log(int level, const char *subsystem, const char *event_id, Client *,
                              const char *message, void *) {
    Report r{Report::Kind::Log, level, subsystem ? subsystem : "", event_id ? event_id : "",
             message ? message : ""};
    minihost::echo("[" + minihost::log_level_name(level) + "] " + r.subsystem + "/" + r.event_id +
                   ": " + r.text);
    minihost::report_list.push_back(std::move(r));
}
