/*
 * cloak_form.cpp - the shapes of address and host-name cloaks.
 */
#include "address/cloak_form.h"

namespace cloakctl {
namespace {

// Reads cloak texts back into numbers, or turns them down, without regard to letter case. Both
// public functions rest on read_component for the hexadecimal values. parse_ip_cloak works from
// the end: the suffix, then the separator that sets the family, then three fields.
// is_host_name_cloak checks the prefix and dash, then one component.
int hex_digit(char ch) {
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return -1;
}

/* A component as %X writes one. A leading zero is no cloak component: a
 * mask with one matches no cloak the module makes. */
bool read_component(std::string_view text, std::uint32_t *value) {
    // With at most 8 digits, the shifts below never push a bit out of 32. "0" alone passes, "0A"
    // does not.
    if (text.empty() || text.size() > 8 || (text.size() > 1 && text[0] == '0'))
        return false;
    std::uint32_t v = 0;
    for (const char ch : text) {
        const int d = hex_digit(ch);
        if (d < 0)
            return false;
        v = v << 4 | static_cast<std::uint32_t>(d);
    }
    *value = v;
    return true;
}

char lower(char ch) {
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); i++)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

} // namespace

bool parse_ip_cloak(std::string_view text, IpCloak *out) {
    if (text.size() < 3 || !same_ignoring_case(text.substr(text.size() - 2), "ip"))
        return false;
    const char separator = text[text.size() - 3];
    if (separator != '.' && separator != ':')
        return false;
    IpCloak cloak;
    cloak.family = separator == '.' ? 4 : 6;
    std::string_view rest = text.substr(0, text.size() - 3);
    for (int k = 0; k < 3; k++) {
        // The third field takes all that is left: "1A.*.FF.IP" gives 0x1A, a component not given,
        // and 0xFF.
        const std::size_t at = k < 2 ? rest.find(separator) : rest.size();
        if (at == std::string_view::npos)
            return false;
        const std::string_view field = rest.substr(0, at);
        // A separator still in the last field means a fourth component, as in "1.2.3.4.IP".
        if (k == 2 && field.find(separator) != std::string_view::npos)
            return false;
        if (field == "*")
            cloak.given[k] = false;
        else if (read_component(field, &cloak.component[k]))
            cloak.given[k] = true;
        else
            return false;
        rest.remove_prefix(k < 2 ? at + 1 : at);
    }
    *out = cloak;
    return true;
}

bool is_host_name_cloak(std::string_view text, std::string_view prefix) {
    // The size test comes first: it keeps the index of the dash in range and leaves at least one
    // byte after it.
    if (text.size() < prefix.size() + 2 ||
        !same_ignoring_case(text.substr(0, prefix.size()), prefix) || text[prefix.size()] != '-')
        return false;
    std::string_view rest = text.substr(prefix.size() + 1);
    const std::size_t dot = rest.find('.');
    std::uint32_t value;
    // Without a dot, substr takes the whole rest; a domain after the dot is not examined.
    return read_component(rest.substr(0, dot), &value);
}

} // namespace cloakctl
