/*
 * unclaimed_directives.cpp - the daemon's own set directives, and typos.
 */
#include "unclaimed_directives.h"

#include <algorithm>
#include <cstring>

#include "config_parser.h"
#include "host_settings.h"
#include "registry.h"
#include "reports.h"

namespace minihost {
namespace {

/* Directives of cloaking modules the host asks loaded modules about; only
 * those a module claims are suggested. */
constexpr std::string_view kModuleDirectives[] = {"cloak-method"};

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool begins_with_cloak(std::string_view name) {
    constexpr std::string_view kCloak = "cloak";
    if (name.size() < kCloak.size())
        return false;
    for (std::size_t i = 0; i < kCloak.size(); i++)
        if (lower(name[i]) != kCloak[i])
            return false;
    return true;
}

/* Asked with a value-less entry: a hook that claims the name answers
 * non-zero whatever it thinks of the missing value. Type 2 only: the keys
 * block's test changes module state. */
bool claimed_by_a_module(std::string_view name) {
    std::string text(name);
    ConfigEntry probe{};
    probe.name = text.data();
    MutedReports muted;
    for (const Hook *h : hooks_of(HOOKTYPE_CONFIGTEST)) {
        int errs = 0;
        if (function_as<ConfigTestHook>(h->func)(nullptr, &probe, CONFIG_SET, &errs) != 0)
            return true;
    }
    return false;
}

const char *kind_of(const ConfigEntry *ce) {
    return ce->name_quoted ? "a quoted text" : "a word";
}

} // namespace

bool has_directive_shape(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

/* Optimal string alignment distance, one row band at a time. */
std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t limit) {
    const std::size_t over = limit + 1;
    if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit)
        return over;
    std::vector<std::size_t> before(b.size() + 1), prev(b.size() + 1), row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); j++)
        prev[j] = j;
    for (std::size_t i = 1; i <= a.size(); i++) {
        row[0] = i;
        std::size_t best = row[0];
        for (std::size_t j = 1; j <= b.size(); j++) {
            const bool same = lower(a[i - 1]) == lower(b[j - 1]);
            row[j] = std::min({prev[j] + 1, row[j - 1] + 1, prev[j - 1] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
                lower(a[i - 2]) == lower(b[j - 1]))
                row[j] = std::min(row[j], before[j - 2] + 1);
            best = std::min(best, row[j]);
        }
        if (best > limit)
            return over;
        std::swap(before, prev);
        std::swap(prev, row);
    }
    return std::min(prev[b.size()], over);
}

KnownDirectives KnownDirectives::probe() {
    KnownDirectives known;
    for (std::string_view name : host_directive_names())
        known.add(name);
    known.add("cloak-keys");
    for (std::string_view name : kModuleDirectives)
        if (claimed_by_a_module(name))
            known.add(name);
    return known;
}

void KnownDirectives::add(std::string_view name) {
    if (has_directive_shape(name) && std::find(names_.begin(), names_.end(), name) == names_.end())
        names_.emplace_back(name);
}

const std::string *KnownDirectives::likely_meant(std::string_view name) const {
    const std::string *best = nullptr;
    std::size_t best_distance = kMaxTypoDistance + 1;
    for (const std::string &known : names_) {
        const std::size_t d = edit_distance(name, known, kMaxTypoDistance);
        if (d < best_distance) {
            best = &known;
            best_distance = d;
        }
    }
    return best;
}

namespace {

/* The config reader expands includes that stand at the top of a file only:
 * one within a set block, at any depth, is a set directive that no one
 * claims, and its file is never read. */
bool report_includes_within(const ConfigEntry *ce) {
    bool found = false;
    if (ce->name && std::strcmp(ce->name, "include") == 0) {
        report_warning(file_of(ce), ce->line,
                       "include inside a set block: it is passed over and its file is not "
                       "read; an include is read only outside every block");
        found = true;
    }
    for (const ConfigEntry *child = ce->children; child; child = child->next)
        found = report_includes_within(child) || found;
    return found;
}

} // namespace

void report_unclaimed(const ConfigEntry *ce, const KnownDirectives &known) {
    if (report_includes_within(ce))
        return;
    const std::string_view name = ce->name;
    const std::string *meant = known.likely_meant(name);
    if (!meant && !begins_with_cloak(name))
        return;
    const std::string hint =
        meant ? "; did you mean set::" + *meant + "?" : "; neither the host nor a module claims it";
    const std::string what =
        has_directive_shape(name)
            ? "unknown directive set::" + std::string(name)
            : std::string("unknown directive in set: ") + kind_of(ce) + ", not a directive name";
    report_warning(file_of(ce), ce->line, what + hint);
}

} // namespace minihost
