/*
 * report_printer.h - the one way cloakctl shows what the host reported, on
 * every command: each report becomes one diagnostic record (diagnostic.h),
 * which standard error shows and --json writes (report_json.h):
 *
 *   - an error with a place (a module's or the host's config_error whose
 *     format begins "%s:%i: ", a parse error) is "FILE:LINE[:COL]: error: "
 *     and the reporter's text, byte for byte;
 *   - a warning is "FILE:LINE: warning: " and its text;
 *   - a report without a place (a module's "set::cloak-keys missing!", the
 *     loader's "cannot open module ...") is "cloakctl: " and its text;
 *   - a configuration that cannot be read is "cloakctl: cannot read
 *     config "FILE": reason": the record names the file, but no place in it;
 *   - a log entry is "cloakctl: [LEVEL] SUBSYSTEM/EVENT: " before each
 *     line of its message, its level the record's severity.
 *
 * Every configured key is masked, in any letter case, wherever it stands
 * in a report (a key given as cloak-method by mistake, a key used as a
 * directive name); the reporter's own words are kept, even where they
 * quote a text that is also a configured key (the module's advice quotes
 * an example key). Control bytes
 * are shown as \xNN; the recorded reports keep their exact bytes.
 */
#ifndef CLOAKCTL_REPORT_PRINTER_H
#define CLOAKCTL_REPORT_PRINTER_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli/diagnostic.h"
#include "reports.h"

namespace cloakctl {

/* What stands in a report in place of a key. */
constexpr std::string_view kKeyMask = "<key>";

/* The configuration's verdict, the one sentence every command uses:
 * "cloakctl: configuration FILE is valid" (or "is not valid", "was not
 * tested: a module was refused"). */
enum class Verdict { Valid, NotValid, NotTested };
Diagnostic verdict(std::string_view config_path, Verdict verdict);
/* The verdict's text, for a command that prints it on standard output. */
std::string verdict_line(std::string_view config_path, Verdict verdict);

/* Prints each report once: those made since the last call, then what was
 * not kept since then (past the error limit, lost to memory). */
class ReportPrinter {
  public:
    /* Texts masked in every report printed from now on (empty ones are
     * passed over). */
    void hide(std::vector<std::string> texts);
    /* A report as a diagnostic record, every key in it masked: what every
     * sink of reports renders. */
    Diagnostic diagnostic_of(const minihost::Report &report) const;
    void print_new();
    /* text with every hidden text masked, except where it stands wholly
     * in bytes that kept marks (empty: none) */
    std::string masked(std::string_view text, const std::vector<bool> &kept = {}) const;

  private:
    std::size_t printed_ = 0;
    minihost::ReportLosses shown_;
    std::vector<std::string> hidden_; /* longest first, lower case */
};

/* Prints "cloakctl: out of memory"; the exit status for it. */
int out_of_memory_status();

} // namespace cloakctl

#endif /* CLOAKCTL_REPORT_PRINTER_H */
