/*
 * reports.h - what the host was told and found: configuration errors, log
 * entries, parse errors, warnings and unreadable files, kept in order for
 * whoever drives the host (tests, cloakctl). The host prints none of them
 * itself: the one who drives it decides how and when they are shown.
 *
 * Memory is bounded whatever a configuration holds: after kMaxErrors
 * errors (configuration and parse errors) and kMaxWarnings warnings the
 * rest of each kind is counted, not kept, and the test phase stops at the
 * error limit. A report that cannot be stored for want of memory is
 * counted too, and the host then counts as out of memory.
 */
#ifndef MINIHOST_REPORTS_H
#define MINIHOST_REPORTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace minihost {

constexpr std::size_t kMaxErrors = 100;
constexpr std::size_t kMaxWarnings = 100;

struct Report {
    enum class Kind {
        ConfigError, /* config_error: text is the formatted message */
        Log,         /* do_zemrik_log: text is the message, possibly several lines */
        ParseError,  /* a configuration file's syntax: file, line, column and text */
        Warning,     /* file, line (0: none) and text */
        ReadError,   /* the configuration file itself cannot be read: file and reason */
    };
    Kind kind = Kind::ConfigError;
    int level = 0;         /* log level; 0 for the other kinds */
    std::string subsystem; /* log entries only */
    std::string event_id;  /* log entries only */
    std::string text;
    std::string format;                 /* configuration errors: the format as passed */
    std::vector<std::string> arguments; /* configuration errors: each argument as text */
    std::string file;                   /* parse errors, warnings, read errors */
    int64_t line = 0;                   /* 0 when the report names no line */
    int64_t column = 0;                 /* parse errors */
};

/* What was not kept since the last reports_clear(). */
struct ReportLosses {
    std::size_t errors_not_kept = 0;    /* errors past kMaxErrors */
    std::size_t warnings_not_kept = 0;  /* warnings past kMaxWarnings */
    std::size_t lost_to_memory = 0;     /* reports that could not be stored */
    std::size_t entries_not_tested = 0; /* set entries the test phase stopped before */
};

/* Every report kept since the last reports_clear(), oldest first. */
const std::vector<Report> &reports();
const ReportLosses &report_losses();
/* Forgets every report and loss, and the out-of-memory state. */
void reports_clear();

/* Warnings made since the last reports_clear(), kept or not. */
std::size_t warnings_reported();

/* True once kMaxErrors errors have been kept: the test phase stops. */
bool too_many_errors();
void note_entries_not_tested(std::size_t count);

/* Set when the host or a report ran out of memory: the caller should give
 * up rather than trust what it has. */
bool out_of_memory();
void note_out_of_memory() noexcept;

/* The host's own reports; none of them throws. report_error is the host's
 * config_error with the place it concerns: every error of the host's about
 * an entry goes through it, so each reads "FILE:LINE: text" (recorded with
 * the format "%s:%i: %s" and those three arguments, as a module's
 * config_error with a place is). */
void report_error(std::string_view file, int64_t line, std::string_view text) noexcept;
void report_warning(std::string_view file, int64_t line, std::string_view text) noexcept;
void report_parse_error(std::string_view file, int64_t line, int64_t column,
                        std::string_view text) noexcept;
void report_read_error(std::string_view file, std::string_view reason) noexcept;

/* Where reports go. The host's report list (reports(), within the limits
 * above) takes every report unless a ReportRoute chooses another sink. */
class ReportSink {
  public:
    /* Whether a report of this kind is taken; asked before the report is
     * made, so that one turned away costs nothing. */
    virtual bool admit(Report::Kind kind) noexcept = 0;
    /* Takes an admitted report; one that cannot be stored for want of
     * memory (std::bad_alloc) is counted as lost. */
    virtual void keep(Report &&report) = 0;

  protected:
    ~ReportSink() = default;
};

/* The sink of the host asking a module a question that is no part of the
 * configuration: it takes nothing, and nothing is counted. */
class DiscardedReports final : public ReportSink {
  public:
    bool admit(Report::Kind) noexcept override { return false; }
    void keep(Report &&) override {}
};

/* Sends every report made while it lives to sink, then to the sink chosen
 * before it again. */
class ReportRoute {
  public:
    explicit ReportRoute(ReportSink &sink);
    ~ReportRoute();
    ReportRoute(const ReportRoute &) = delete;
    ReportRoute &operator=(const ReportRoute &) = delete;

  private:
    ReportSink *before_;
};

} // namespace minihost

#endif /* MINIHOST_REPORTS_H */
