/*
 * setting_conflicts.cpp - repeated cloak settings and loadmodule entries
 * that miss the module.
 */
#include "setting_conflicts.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "config_parser.h"
#include "config_walk.h"
#include "module_loader.h"
#include "registry.h"
#include "reports.h"

namespace minihost {
namespace {

// Looks through a parsed configuration for repeated cloak settings and for loadmodule entries that
// miss a module or come before it, and turns each finding into a warning. report_setting_conflicts
// runs four independent checks; each gathers the entries concerned in reading order, works out
// which place to point at and hands the text to report_warning. The configuration is only read.
// The module order check also looks up the cloaking callback in the registry, so it has something
// to say only once a module holds that callback.
std::string place(const ConfigEntry *ce) {
    return std::string(file_of(ce)) + ":" + std::to_string(ce->line);
}

std::string places(const std::vector<const ConfigEntry *> &entries) {
    std::string out;
    for (const ConfigEntry *ce : entries)
        out += (out.empty() ? "" : ", ") + place(ce);
    return out;
}

bool named(const ConfigEntry *ce, const char *name) {
    return ce->name && std::strcmp(ce->name, name) == 0;
}

/* The set entries called name, in reading order. */
std::vector<const ConfigEntry *> settings_named(const ConfigFile *conf, const char *name) {
    std::vector<const ConfigEntry *> out;
    for (const auto step : set_entries(conf, name))
        out.push_back(step.entry);
    return out;
}

bool values_differ(const std::vector<const ConfigEntry *> &entries) {
    const auto value = [](const ConfigEntry *ce) -> std::string_view {
        return ce->value ? ce->value : "";
    };
    // Comparing with the first entry is enough: if none differs from it, all are equal. An entry
    // without a value counts as empty text, and an empty list gives false without entries[0] being
    // touched.
    return std::any_of(entries.begin(), entries.end(),
                       [&](const ConfigEntry *ce) { return value(ce) != value(entries[0]); });
}

void check_keys_blocks(const ConfigFile *conf) {
    const auto blocks = settings_named(conf, "cloak-keys");
    // Two blocks are reported even when their contents are the same, since the keys are not
    // compared here.
    if (blocks.size() < 2)
        return;
    const ConfigEntry *used = keys_block_used(conf);
    report_warning(file_of(used), used->line,
                   "set::cloak-keys given " + std::to_string(blocks.size()) + " times (" +
                       places(blocks) + "): the daemon uses the last one, " + place(used) +
                       ", and cloaks with its keys only");
}

/* A cloak-method ip holds once it is read: a later host does not undo it. */
void check_method(const ConfigFile *conf) {
    const auto methods = settings_named(conf, "cloak-method");
    // Repeats that agree give the same result whichever is used, so they pass in silence.
    if (methods.size() < 2 || !values_differ(methods))
        return;
    const ConfigEntry *used = methods.back();
    // The first ip decides, wherever it stands: with ip then host the warning points at the first
    // entry, with host then ip at the second. When no entry says ip, the last one stays chosen.
    for (const ConfigEntry *ce : methods)
        if (ce->value && std::strcmp(ce->value, "ip") == 0) {
            used = ce;
            break;
        }
    const std::string why = used == methods.back() ? "the last one, " + place(used)
                                                   : place(used) + ", whose ip holds once read";
    report_warning(file_of(used), used->line,
                   "set::cloak-method given " + std::to_string(methods.size()) +
                       " times with different values (" + places(methods) + "): the daemon uses " +
                       why);
}

void check_prefix(const ConfigFile *conf) {
    const auto prefixes = settings_named(conf, "cloak-prefix");
    if (prefixes.size() < 2 || !values_differ(prefixes))
        return;
    report_warning(file_of(prefixes.back()), prefixes.back()->line,
                   "set::cloak-prefix given " + std::to_string(prefixes.size()) +
                       " times with different values (" + places(prefixes) +
                       "): the daemon uses the last one, " + place(prefixes.back()));
}

/* "modules/cloak_md5.so" names cloak_md5, as do "cloak_md5" and
 * "cloak_md5.so". */
std::string_view module_named(const ConfigEntry *ce) {
    // The result is a view into the entry's own value and lasts no longer than that text. For
    // "modules/cloak_md5.so" the slash is at 7, so 8 characters go from the front, then 3 from the
    // end.
    std::string_view value = ce->value ? ce->value : "";
    if (const std::size_t slash = value.rfind('/'); slash != std::string_view::npos)
        value.remove_prefix(slash + 1);
    // Asking for more than 3 characters keeps a bare ".so" as it is instead of making it an empty
    // name.
    if (value.size() > 3 && value.substr(value.size() - 3) == ".so")
        value.remove_suffix(3);
    return value;
}

bool names_module(const ConfigEntry *ce, std::string_view module) {
    return module_named(ce) == module;
}

/* A cloaking module is known by its name as cloak_md5 is: it begins with
 * "cloak", letter case aside. */
bool cloaking_name(std::string_view name) {
    constexpr std::string_view kCloak = "cloak";
    if (name.size() < kCloak.size())
        return false;
    // Setting bit 0x20 turns an upper-case ASCII letter into its lower-case form; only C and c
    // give c, so no other character passes for a letter of the prefix.
    for (std::size_t i = 0; i < kCloak.size(); i++)
        if ((name[i] | 0x20) != kCloak[i])
            return false;
    return true;
}

/* The daemon loads modules in the order of their loadmodule entries, and
 * only the first cloaking module can hold the cloaking callback: another
 * one named before the module holding it here would take it, and the
 * daemon would refuse this one. */
void check_module_order(const std::vector<const ConfigEntry *> &entries) {
    const Callback *cb = callback_find(CALLBACKTYPE_CLOAK);
    if (!cb || !cb->owner || !cb->owner->header || !cb->owner->header->name)
        return;
    const std::string_view holder = cb->owner->header->name;
    const auto own = std::find_if(entries.begin(), entries.end(),
                                  [&](const ConfigEntry *ce) { return names_module(ce, holder); });
    if (own == entries.end())
        return; /* the warning that no entry names it says enough */
    // Only entries ahead of the holder's first one count; each that has a cloaking name gets its
    // own warning.
    for (auto it = entries.begin(); it != own; ++it) {
        const std::string_view other = module_named(*it);
        if (other == holder || !cloaking_name(other))
            continue;
        report_warning(file_of(*it), (*it)->line,
                       "loadmodule: " + std::string(other) + " is loaded before " +
                           std::string(holder) + " (" + place(*own) +
                           "): only one cloaking module can hold the cloaking callback, so the "
                           "daemon gives it to " +
                           std::string(other) + " and refuses " + std::string(holder));
    }
}

void check_loadmodule(const ConfigFile *conf, const std::vector<std::string> &module_names) {
    std::vector<const ConfigEntry *> entries;
    for (const auto step : top_entries(conf))
        if (named(step.entry, "loadmodule"))
            entries.push_back(step.entry);
    // A configuration with no loadmodule entry at all gets no warning, even if module_names is not
    // empty.
    if (entries.empty())
        return;
    check_module_order(entries);
    for (const std::string &module : module_names) {
        // Names are compared exactly, letter case included, and each module that no entry names
        // gets one warning.
        if (std::any_of(entries.begin(), entries.end(),
                        [&](const ConfigEntry *ce) { return names_module(ce, module); }))
            continue;
        // Both wordings stop short of the verb "name", which the message below adds.
        const std::string count = entries.size() == 1
                                      ? "the loadmodule entry (" + places(entries) + ") does not"
                                      : "none of the " + std::to_string(entries.size()) +
                                            " loadmodule entries (" + places(entries) + ")";
        report_warning(file_of(entries[0]), entries[0]->line,
                       "loadmodule: " + count + " name " + module + " (as \"" + module +
                           "\" or \"" + module +
                           ".so\"): the daemon does not load it, and its clients keep their "
                           "real hosts");
    }
}

} // namespace

void report_setting_conflicts(const ConfigFile *conf,
                              const std::vector<std::string> &module_names) {
    check_keys_blocks(conf);
    check_method(conf);
    check_prefix(conf);
    check_loadmodule(conf, module_names);
}

} // namespace minihost
