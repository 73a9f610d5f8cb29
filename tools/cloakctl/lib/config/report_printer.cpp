/*
 * report_printer.cpp - the formatter of the host's reports.
 */
#include "config/report_printer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cli/diagnostic.h"
#include "cli/exit_status.h"
#include "quobbleton.h"

namespace cloakctl {
namespace {

using minihost::Report;

/* A log entry's level is its severity. */
static_assert(static_cast<int>(Severity::Info) == LOG_LEVEL_INFO &&
              static_cast<int>(Severity::Warning) == LOG_LEVEL_WARNING &&
              static_cast<int>(Severity::Error) == LOG_LEVEL_ERROR);

// Compared as text with the start of a report's format, so "%s:%d: " would not count as a place.
constexpr std::string_view kPlacedFormat = "%s:%i: ";

std::string count_of(std::size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/* Whether text at pos begins with low (lower case), letter case aside. */
bool matches_at(std::string_view text, std::size_t pos, std::string_view low) {
    // pos must not exceed text.size(), or the unsigned subtraction would wrap and let the loop
    // read past the end. masked calls this only with positions inside the text.
    if (text.size() - pos < low.size())
        return false;
    for (std::size_t i = 0; i < low.size(); i++)
        if (lower(text[pos + i]) != low[i])
            return false;
    return true;
}

/* The place of a config_error that has one: its format begins with
 * "%s:%i: " and its text with those two arguments. */
bool place_of(const Report &r, std::string *file, int64_t *line, std::size_t *skip) {
    if (r.format.compare(0, kPlacedFormat.size(), kPlacedFormat) != 0 || r.arguments.size() < 2)
        return false;
    // Rebuilds the beginning from the recorded arguments and requires the text to start with it.
    // For "a.conf" and "12" that is "a.conf:12: ", so skip is 11. The outputs are written only on
    // success.
    const std::string lead = r.arguments[0] + ":" + r.arguments[1] + ": ";
    if (r.text.compare(0, lead.size(), lead) != 0)
        return false;
    *file = r.arguments[0];
    *line = std::strtoll(r.arguments[1].c_str(), nullptr, 10);
    *skip = lead.size();
    return true;
}

/* The literal parts of a printf format, between its conversions. */
std::vector<std::string_view> literal_parts(std::string_view format) {
    // Gives one more part than there are conversions, empty ones included: "%s:%i: no %s" yields
    // "", ":", ": no " and "". The empty first part lets literal_bytes accept a text that starts
    // with an argument.
    std::vector<std::string_view> parts;
    std::string_view rest = format;
    std::size_t start = 0;
    for (std::size_t i = 0; i < rest.size();) {
        if (rest[i] != '%') {
            i++;
            continue;
        }
        if (i + 1 < rest.size() && rest[i + 1] == '%') {
            /* "%%" prints one '%': the literal ends with it, the next begins after */
            parts.push_back(rest.substr(start, i + 1 - start));
            // Both percent signs are consumed but only one is in the part, as in the printed text:
            // "5%% of %s" yields "5%", "", " of " and "".
            i += 2;
            start = i;
            parts.push_back({});
            continue;
        }
        parts.push_back(rest.substr(start, i - start));
        i++;
        // Passes over flags, width, precision and length modifiers; the step after the loop takes
        // the conversion letter. In "%-5.2lf" the loop stops at 'f'.
        while (i < rest.size() && std::string_view("-+ #0'.*0123456789hlLqjzt").find(rest[i]) !=
                                      std::string_view::npos)
            i++;
        if (i < rest.size())
            i++;
        start = i;
    }
    parts.push_back(rest.substr(start));
    return parts;
}

/* Which bytes of a config_error's text are its format's own literal text
 * (the reporter's constant words, which no configuration put there): the
 * literal parts found in order, each after the one before. Empty when the
 * text cannot be laid over the format. */
std::vector<bool> literal_bytes(const Report &r) {
    std::vector<bool> literal(r.text.size(), false);
    const std::string_view text = r.text;
    std::size_t pos = 0;
    bool first = true;
    for (std::string_view part : literal_parts(r.format)) {
        // The first part must stand at the very start, since nothing is printed before it. Later
        // parts are searched for from the end of the previous one, because the length of the
        // argument between them is not known here.
        const std::size_t at = first ? (text.compare(0, part.size(), part) == 0 ? 0 : text.npos)
                                     : text.find(part, pos);
        first = false;
        // With no marks, masked treats no byte as the reporter's own, so a text that does not fit
        // its format is masked throughout.
        if (at == text.npos)
            return {};
        for (std::size_t i = at; i < at + part.size(); i++)
            literal[i] = true;
        pos = at + part.size();
    }
    return literal;
}

} // namespace

Diagnostic verdict(std::string_view config_path, Verdict verdict) {
    const char *outcome = verdict == Verdict::Valid      ? "is valid"
                          : verdict == Verdict::NotValid ? "is not valid"
                                                         : "was not tested: a module was refused";
    Diagnostic d;
    d.severity = verdict == Verdict::Valid ? Severity::Info : Severity::Error;
    d.message = "configuration " + std::string(config_path) + " " + outcome;
    return d;
}

// The parameter hides the function of the same name, so the call needs the namespace in front.
std::string verdict_line(std::string_view config_path, Verdict verdict) {
    return diagnostic_text(cloakctl::verdict(config_path, verdict));
}

void ReportPrinter::hide(std::vector<std::string> texts) {
    for (std::string &t : texts) {
        // An empty text would match at every position and advance masked by zero bytes, so its
        // loop would never end.
        if (t.empty())
            continue;
        // matches_at lowers only the report's text, so the hidden texts must already be in lower
        // case.
        std::transform(t.begin(), t.end(), t.begin(), lower);
        hidden_.push_back(std::move(t));
    }
    // masked takes the first match. With "abc" and "abcdef" both hidden, trying the shorter one
    // first would print "<key>def" and show the rest of the longer key. Sorting again on each call
    // keeps this order across several calls.
    std::sort(hidden_.begin(), hidden_.end(),
              [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
}

std::string ReportPrinter::masked(std::string_view text, const std::vector<bool> &kept) const {
    if (hidden_.empty())
        return std::string(text);
    /* a key that stands wholly in the reporter's own words was not put
     * there by the configuration (the module's advice quotes an example) */
    const auto own_words = [&](std::size_t from, std::size_t size) {
        // Marks that do not cover the whole match, above all the empty default, never exempt it
        // from masking.
        if (kept.size() < from + size)
            return false;
        return std::all_of(kept.begin() + static_cast<std::ptrdiff_t>(from),
                           kept.begin() + static_cast<std::ptrdiff_t>(from + size),
                           [](bool b) { return b; });
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // A match is spared only if every byte of it is literal; one that reaches even a single
        // byte into an argument is masked. When a longer text is spared, shorter ones are still
        // tried at the same position.
        const auto hit = std::find_if(hidden_.begin(), hidden_.end(), [&](const std::string &h) {
            return matches_at(text, i, h) && !own_words(i, h.size());
        });
        if (hit != hidden_.end()) {
            out += kKeyMask;
            // Continues after the whole match, so hidden texts that overlap it are not looked for
            // inside it.
            i += hit->size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Each text taken from the report passes through masked before it enters the record. A new field
// or kind must do the same, since the sinks render the record as it stands.
Diagnostic ReportPrinter::diagnostic_of(const Report &r) const {
    Diagnostic d;
    switch (r.kind) {
    case Report::Kind::ConfigError: {
        std::string file;
        int64_t line = 0;
        std::size_t skip = 0;
        std::vector<bool> literal = literal_bytes(r);
        if (place_of(r, &file, &line, &skip)) {
            // The marks cover the whole text but the message starts at skip, so the same number is
            // dropped from the front to keep byte and mark aligned. The min covers the case where
            // literal_bytes returned nothing.
            literal.erase(literal.begin(), literal.begin() + static_cast<std::ptrdiff_t>(
                                                                 std::min(skip, literal.size())));
            d.lead = Lead::Place;
            // The file name came in as an argument, so it is masked without marks.
            d.file = masked(file);
            d.line = line;
            d.message = masked(std::string_view(r.text).substr(skip), literal);
        } else {
            d.message = masked(r.text, literal);
        }
        return d;
    }
    case Report::Kind::Log:
        // The plain cast relies on the static_assert above, which ties the severities to the log
        // levels.
        d.severity = static_cast<Severity>(r.level);
        d.lead = Lead::Log;
        d.subject = masked(r.subsystem + "/" + r.event_id);
        d.message = masked(r.text);
        return d;
    case Report::Kind::ParseError:
        d.lead = Lead::Place;
        d.file = masked(r.file);
        d.line = r.line;
        d.column = r.column;
        d.message = masked(r.text);
        return d;
    case Report::Kind::Warning:
        d.severity = Severity::Warning;
        d.line = r.line;
        // Without a file there is no place to lead with, so the warning keeps the default lead and
        // its column is left out.
        if (!r.file.empty()) {
            d.lead = Lead::Place;
            d.file = masked(r.file);
            d.column = r.column;
        }
        d.message = masked(r.text);
        return d;
    case Report::Kind::ReadError:
        /* about the file, but no place in it: cloakctl says so */
        d.file = masked(r.file);
        d.line = r.line;
        /* a first run without a configuration learns how to name one */
        d.message = masked("cannot read config \"" + r.file + "\": " + r.text +
                           "; name the configuration with -c FILE or CLOAKCTL_CONFIG");
        return d;
    }
    d.message = masked(r.text);
    return d;
}

// printed_ and shown_ carry over what earlier calls showed. The host's records must therefore not
// be cleared during a printer's life: the index would pass over new reports, and the unsigned
// differences below would wrap.
void ReportPrinter::print_new() {
    const auto &all = minihost::reports();
    for (; printed_ < all.size(); printed_++)
        write_diagnostic(diagnostic_of(all[printed_]));

    const minihost::ReportLosses &now = minihost::report_losses();
    const std::size_t errors = now.errors_not_kept - shown_.errors_not_kept;
    const std::size_t untested = now.entries_not_tested - shown_.entries_not_tested;
    // Both counts share one line, for example "...; 3 more errors not shown; 1 set entry not
    // tested", and a count of zero is left out.
    if (errors > 0 || untested > 0) {
        std::string line = "too many errors: stopped after " + std::to_string(minihost::kMaxErrors);
        if (errors > 0)
            line += "; " + count_of(errors, "more error", "more errors") + " not shown";
        if (untested > 0)
            line += "; " + count_of(untested, "set entry", "set entries") + " not tested";
        diagnose(line);
    }
    if (const std::size_t warnings = now.warnings_not_kept - shown_.warnings_not_kept)
        diagnose("too many warnings: " + count_of(warnings, "more warning", "more warnings") +
                 " not shown");
    if (const std::size_t lost = now.lost_to_memory - shown_.lost_to_memory)
        diagnose(count_of(lost, "report", "reports") + " lost: out of memory");
    // Moves the baseline forward, so the next call reports only losses made after this one.
    shown_ = now;
    std::fflush(stderr);
}

// Session::finish returns this in place of the status it was given, so running out of memory
// overrides even a success.
int out_of_memory_status() {
    diagnose("out of memory");
    return EXIT_USAGE;
}

} // namespace cloakctl
