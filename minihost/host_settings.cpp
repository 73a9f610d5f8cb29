/*
 * host_settings.cpp - iConf, the settings record modules read, and the
 * host's own set directives that fill it.
 */
#include "host_settings.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "config_parser.h"
#include "reports.h"

namespace {

using minihost::file_of;

// Owns the bytes iConf.cloak_prefix points into, so it changes only through
// settings_set_cloak_prefix, which keeps the two in step.
std::string cloak_prefix = minihost::kDefaultCloakPrefix;

/* A host-name cloak is PREFIX-HEX.domain cut to this many characters, with
 * up to 8 hexadecimal digits in HEX. */
constexpr std::size_t kHostCloakMax = 63;
constexpr std::size_t kHexDigits = 8;

// A name added here needs its own branch in test_host_directive and apply_host_directive, which
// both take the entry to be cloak-prefix.
constexpr std::string_view kDirectives[] = {"cloak-prefix"};

// The parameter is unsigned so that bytes from 0x80 up, as in UTF-8 text, pass; as negative signed
// values they would count as control bytes.
bool breaks_lines(unsigned char c) {
    return c <= 0x20 || c == 0x7f;
}

int test_cloak_prefix(const ConfigEntry *ce) {
    if (!ce->value) {
        minihost::report_error(file_of(ce), ce->line, "set::cloak-prefix: no value given");
        return 1;
    }
    const std::size_t length = std::strlen(ce->value);
    if (length == 0) {
        minihost::report_warning(file_of(ce), ce->line,
                                 "set::cloak-prefix: empty: every host-name cloak then begins "
                                 "with \"-\"");
        return 0;
    }
    for (std::size_t i = 0; i < length; i++) {
        if (breaks_lines(static_cast<unsigned char>(ce->value[i]))) {
            minihost::report_error(file_of(ce), ce->line,
                                   "set::cloak-prefix: a control byte or white space (byte " +
                                       std::to_string(i + 1) +
                                       ") would break every line a cloak is shown in");
            return 1;
        }
    }
    /* PREFIX and "-" come first and the cut takes the rest. */
    const std::size_t room = length + 1 < kHostCloakMax ? kHostCloakMax - length - 1 : 0;
    if (room >= kHexDigits)
        return 0;
    const std::string size = std::to_string(length) + " characters";
    if (room == 0)
        minihost::report_warning(file_of(ce), ce->line,
                                 "set::cloak-prefix: " + size +
                                     " leave no room for the hexadecimal digits of a host-name "
                                     "cloak (63 characters at most): every client with a host "
                                     "name gets the same cloak");
    else
        minihost::report_warning(file_of(ce), ce->line,
                                 "set::cloak-prefix: " + size + " leave room for only " +
                                     std::to_string(room) +
                                     " of the 8 hexadecimal digits of a host-name cloak (63 "
                                     "characters at most): clients with different host names "
                                     "can get the same cloak");
    return 0;
}

} // namespace

extern "C" {
// Must stay below cloak_prefix: objects in one file are initialised in order of definition, and
// this takes the string's buffer.
Configuration iConf = {cloak_prefix.data()};
}

namespace minihost {

void settings_reset() {
    settings_set_cloak_prefix(kDefaultCloakPrefix);
}

void settings_set_cloak_prefix(const char *text) {
    cloak_prefix = text ? text : "";
    // The assignment may have moved the buffer, so the pointer is taken afresh; one saved earlier
    // may dangle.
    iConf.cloak_prefix = cloak_prefix.data();
}

std::span<const std::string_view> host_directive_names() {
    return kDirectives;
}

bool is_host_directive(const ConfigEntry *ce) {
    // The null check comes first because the comparison builds a string_view from the name.
    return ce->name && std::find(std::begin(kDirectives), std::end(kDirectives), ce->name) !=
                           std::end(kDirectives);
}

int test_host_directive(const ConfigEntry *ce) {
    return test_cloak_prefix(ce);
}

// Entries are applied in file order, so the last of several stays.
void apply_host_directive(const ConfigEntry *ce) {
    settings_set_cloak_prefix(ce->value);
}

} // namespace minihost
