/*
 * prefix_keys.cpp - cloak prefixes checked against every configured key.
 */
#include "config/prefix_keys.h"

#include <string>
#include <string_view>

#include "config_parser.h"
#include "config_walk.h"
#include "host_settings.h"
#include "reports.h"

namespace cloakctl {
namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/* Whether text holds part, letter case aside. */
bool holds(std::string_view text, std::string_view part) {
    // An empty part would otherwise be found in every text, and an empty key text would then
    // refuse every prefix. key_held relies on this, as it rules out only null.
    if (part.empty() || part.size() > text.size())
        return false;
    // With text "xAbc" and part "abc", the comparison fails at once for at = 0; for at = 1, i
    // reaches 3, the size of part, and the answer is true.
    for (std::size_t at = 0; at + part.size() <= text.size(); at++) {
        std::size_t i = 0;
        while (i < part.size() && lower(text[at + i]) == lower(part[i]))
            i++;
        if (i == part.size())
            return true;
    }
    return false;
}

/* "(key N) of set::cloak-keys at FILE:LINE" for the first key text the
 * prefix holds; empty when it holds none. The place, never the key. */
std::string key_held(const ConfigFile *config, std::string_view prefix) {
    for (const auto [list, block] : minihost::set_entries(config, "cloak-keys")) {
        int number = 0;
        for (const ConfigEntry *key = block->children; key; key = key->next) {
            number++;
            // Checks the same texts that configured_keys collects for masking, the value as well
            // as the name.
            for (const char *text : {key->name, key->value})
                if (text && holds(prefix, text))
                    return "(key " + std::to_string(number) + ") of set::cloak-keys at " +
                           minihost::file_of(key) + ":" + std::to_string(key->line);
        }
    }
    return "";
}

constexpr const char *kWhy = ": every host-name cloak begins with the prefix and would show the "
                             "key to everyone; choose a prefix that holds no key";

} // namespace

int check_prefix_keys(const ConfigFile *config) {
    // Counts prefixes, not keys: key_held stops at its first match, so a prefix that holds two
    // keys is one fault.
    int faults = 0;
    bool given = false;
    for (const auto [list, ce] : minihost::set_entries(config, "cloak-prefix")) {
        given = true;
        // A cloak-prefix entry without a value is taken as empty and holds nothing, yet it still
        // counts as given, so the default prefix is not checked in its place.
        const std::string held = key_held(config, ce->value ? ce->value : "");
        if (held.empty())
            continue;
        minihost::report_error(minihost::file_of(ce), ce->line,
                               "set::cloak-prefix: holds " + held + kWhy);
        faults++;
    }
    if (!given) {
        // The default stands in no configuration file, so its error is reported without a file and
        // line.
        const std::string held = key_held(config, minihost::kDefaultCloakPrefix);
        if (!held.empty()) {
            const std::string text = std::string("the host's default cloak-prefix \"") +
                                     minihost::kDefaultCloakPrefix + "\" holds " + held + kWhy;
            // The text goes in as an argument, so a '%' in it is not read as a conversion. It also
            // leaves the format without literal words, so the printer masks a key inside the
            // quoted prefix.
            config_error("%s", text.c_str());
            faults++;
        }
    }
    return faults;
}

} // namespace cloakctl
