/*
 * reports.cpp - config_error and do_zemrik_log for the stand-in host, and
 * the host's own reports, all kept in one list.
 *
 * A configuration error keeps its format and each argument beside the
 * formatted text, so a test can tell a format with arguments from a text
 * passed as the format. The C entry points are called from module code
 * built without exception tables: nothing may leave them, so a report that
 * cannot be stored is counted as lost instead.
 */
#include "reports.h"

#include <sys/types.h>

#include <cstdarg>
#include <cstdio>
#include <new>

#include "quobbleton.h"

namespace minihost {
namespace {

std::vector<Report> report_list;
ReportLosses losses;
std::size_t errors_kept = 0;
std::size_t warnings_kept = 0;
bool memory_ran_out = false;

bool is_error(Report::Kind kind) {
    return kind == Report::Kind::ConfigError || kind == Report::Kind::ParseError ||
           kind == Report::Kind::ReadError;
}

/* The host's report list: it keeps reports up to the limits and counts
 * the rest. */
class KeptReports final : public ReportSink {
  public:
    bool admit(Report::Kind kind) noexcept override {
        if (is_error(kind)) {
            if (errors_kept >= kMaxErrors) {
                losses.errors_not_kept++;
                return false;
            }
        } else if (kind == Report::Kind::Warning && warnings_kept >= kMaxWarnings) {
            losses.warnings_not_kept++;
            return false;
        }
        return true;
    }

    void keep(Report &&report) override {
        const Report::Kind kind = report.kind;
        report_list.push_back(std::move(report));
        if (is_error(kind))
            errors_kept++;
        else if (kind == Report::Kind::Warning)
            warnings_kept++;
    }
};

KeptReports kept_reports;
ReportSink *sink = &kept_reports;

void lost() noexcept {
    losses.lost_to_memory++;
    memory_ran_out = true;
}

/* Keeps a report of this kind, filled in by fill(report), unless the
 * limits turn it away; one that cannot be stored is counted as lost. */
template <typename Fill> void record(Report::Kind kind, Fill fill) noexcept {
    if (!sink->admit(kind))
        return;
    try {
        Report r;
        r.kind = kind;
        fill(r);
        sink->keep(std::move(r));
    } catch (...) {
        lost();
    }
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

/* One conversion's argument as text. Only what printf itself would read is
 * taken from the list; at a conversion it does not know, recording stops
 * (the formatted text is vsnprintf's either way). */
bool take_argument(const char *&p, va_list *ap, std::vector<std::string> *out) {
    while (*p && std::string_view("-+ #0'").find(*p) != std::string_view::npos)
        p++;
    if (*p == '*') {
        va_arg(*ap, int);
        p++;
    }
    while (*p >= '0' && *p <= '9')
        p++;
    if (*p == '.') {
        p++;
        if (*p == '*') {
            va_arg(*ap, int);
            p++;
        }
        while (*p >= '0' && *p <= '9')
            p++;
    }
    int longs = 0;
    bool size_t_arg = false;
    for (;; p++) {
        if (*p == 'l')
            longs++;
        else if (*p == 'z')
            size_t_arg = true;
        else if (*p != 'h')
            break;
    }
    char buf[64];
    switch (*p) {
    case 'd':
    case 'i':
        if (size_t_arg)
            std::snprintf(buf, sizeof buf, "%zd", va_arg(*ap, ssize_t));
        else if (longs >= 2)
            std::snprintf(buf, sizeof buf, "%lld", va_arg(*ap, long long));
        else if (longs == 1)
            std::snprintf(buf, sizeof buf, "%ld", va_arg(*ap, long));
        else
            std::snprintf(buf, sizeof buf, "%d", va_arg(*ap, int));
        break;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
        if (size_t_arg)
            std::snprintf(buf, sizeof buf, "%zu", va_arg(*ap, size_t));
        else if (longs >= 2)
            std::snprintf(buf, sizeof buf, "%llu", va_arg(*ap, unsigned long long));
        else if (longs == 1)
            std::snprintf(buf, sizeof buf, "%lu", va_arg(*ap, unsigned long));
        else
            std::snprintf(buf, sizeof buf, "%u", va_arg(*ap, unsigned));
        break;
    case 'c':
        buf[0] = static_cast<char>(va_arg(*ap, int));
        buf[1] = '\0';
        break;
    case 's': {
        const char *s = va_arg(*ap, const char *);
        out->emplace_back(s ? s : "(null)");
        p++;
        return true;
    }
    case 'p':
        std::snprintf(buf, sizeof buf, "%p", va_arg(*ap, void *));
        break;
    default:
        return false;
    }
    out->emplace_back(buf);
    p++;
    return true;
}

std::vector<std::string> arguments_of(const char *format, va_list *ap) {
    std::vector<std::string> out;
    for (const char *p = format; *p;) {
        if (*p++ != '%')
            continue;
        if (*p == '%') {
            p++;
            continue;
        }
        if (!take_argument(p, ap, &out))
            break;
    }
    return out;
}

} // namespace

const std::vector<Report> &reports() {
    return report_list;
}

const ReportLosses &report_losses() {
    return losses;
}

void reports_clear() {
    report_list.clear();
    report_list.shrink_to_fit();
    losses = ReportLosses{};
    errors_kept = 0;
    warnings_kept = 0;
    memory_ran_out = false;
}

std::size_t warnings_reported() {
    return warnings_kept + losses.warnings_not_kept;
}

bool too_many_errors() {
    return errors_kept >= kMaxErrors;
}

void note_entries_not_tested(std::size_t count) {
    losses.entries_not_tested += count;
}

bool out_of_memory() {
    return memory_ran_out;
}

void note_out_of_memory() noexcept {
    memory_ran_out = true;
}

void report_error(std::string_view file, int64_t line, std::string_view text) noexcept {
    record(Report::Kind::ConfigError, [&](Report &r) {
        r.format = "%s:%i: %s";
        r.arguments = {std::string(file), std::to_string(line), std::string(text)};
        r.text = std::string(file) + ":" + std::to_string(line) + ": " + std::string(text);
    });
}

void report_warning(std::string_view file, int64_t line, std::string_view text) noexcept {
    record(Report::Kind::Warning, [&](Report &r) {
        r.file = file;
        r.line = line;
        r.text = text;
    });
}

void report_parse_error(std::string_view file, int64_t line, int64_t column,
                        std::string_view text) noexcept {
    record(Report::Kind::ParseError, [&](Report &r) {
        r.file = file;
        r.line = line;
        r.column = column;
        r.text = text;
    });
}

void report_read_error(std::string_view file, std::string_view reason) noexcept {
    record(Report::Kind::ReadError, [&](Report &r) {
        r.file = file;
        r.text = reason;
    });
}

ReportRoute::ReportRoute(ReportSink &chosen) : before_(sink) {
    sink = &chosen;
}

ReportRoute::~ReportRoute() {
    sink = before_;
}

} // namespace minihost

using minihost::Report;

extern "C" void config_error(const char *format, ...) noexcept {
    const char *f = format ? format : "";
    va_list ap, args;
    va_start(ap, format);
    va_copy(args, ap);
    minihost::record(Report::Kind::ConfigError, [&](Report &r) {
        r.format = f;
        r.text = minihost::vformat(f, ap);
        r.arguments = minihost::arguments_of(f, &args);
    });
    va_end(args);
    va_end(ap);
}

extern "C" void do_zemrik_log(int level, const char *subsystem, const char *event_id, Client *,
                              const char *message, void *) noexcept {
    minihost::record(Report::Kind::Log, [&](Report &r) {
        r.level = level;
        r.subsystem = subsystem ? subsystem : "";
        r.event_id = event_id ? event_id : "";
        r.text = message ? message : "";
    });
}
