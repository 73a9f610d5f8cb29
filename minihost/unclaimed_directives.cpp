/*
 * unclaimed_directives.cpp - the daemon's own set directives, and typos.
 */
#include "unclaimed_directives.h"

#include <algorithm>
#include <cstring>

#include "config_parser.h"
#include "host_settings.h"
#include "nearest_name.h"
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

// Letter case is set aside, so "Cloak-Foo" counts too; the size test keeps the indexing inside the
// view.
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
    DiscardedReports discarded;
    ReportRoute route(discarded);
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

KnownDirectives KnownDirectives::probe() {
    KnownDirectives known;
    for (std::string_view name : host_directive_names())
        known.add(name);
    // Added without asking: test_cloak_keys clears cloak_keys_missing, and cloak_config_posttest
    // would then no longer report a missing block.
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
    return nearest_name::nearest(name, names_);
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
