/*
 * cloak_form.cpp - the shapes of address and host-name cloaks; an
 * address cloak written from its components.
 */
#include "address/cloak_form.h"

#include <cstdio>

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

bool is_alnum(char ch) {
    return (ch >= '0' && ch <= '9') || (lower(ch) >= 'a' && lower(ch) <= 'z');
}

bool is_glob(char ch) {
    return ch == '*' || ch == '?';
}

/* A hex label, with '*' and '?' in it, ends right before position end. */
bool hex_label_before(std::string_view text, std::size_t end) {
    std::size_t start = end;
    bool digit = false;
    while (start > 0 && (hex_digit(text[start - 1]) >= 0 || is_glob(text[start - 1]))) {
        digit = digit || hex_digit(text[start - 1]) >= 0;
        start--;
    }
    return digit && (start == 0 || !is_alnum(text[start - 1]));
}

/* A hex label, with '*' and '?' in it, starts at position start. */
bool hex_label_after(std::string_view text, std::size_t start) {
    std::size_t end = start;
    bool digit = false;
    while (end < text.size() && (hex_digit(text[end]) >= 0 || is_glob(text[end]))) {
        digit = digit || hex_digit(text[end]) >= 0;
        end++;
    }
    return digit && (end == text.size() || !is_alnum(text[end]));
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

bool holds_cloak_component(std::string_view text) {
    const bool mask = text.find_first_of("*?") != std::string_view::npos;
    for (std::size_t i = 0; i < text.size();) {
        /* "IP" as a label, after '.' or ':' */
        if (i >= 2 && (text[i - 1] == '.' || text[i - 1] == ':') && i + 2 <= text.size() &&
            same_ignoring_case(text.substr(i, 2), "ip") &&
            (i + 2 == text.size() || !is_alnum(text[i + 2])) && hex_label_before(text, i - 1))
            return true;
        if (hex_digit(text[i]) < 0 || (i > 0 && is_alnum(text[i - 1]))) {
            i++;
            continue;
        }
        /* a word of 5 to 8 hex digits, beside another hex label, or in a
         * mask when it has a letter (a number there is more likely part of
         * a host name: "*.pool-12345.example.net") */
        std::size_t end = i;
        bool letter = false;
        for (; end < text.size() && hex_digit(text[end]) >= 0; end++)
            letter = letter || hex_digit(text[end]) >= 10;
        const bool separated = end == text.size() || !is_alnum(text[end]);
        const bool beside =
            (end < text.size() && (text[end] == '.' || text[end] == ':') &&
             hex_label_after(text, end + 1)) ||
            (i >= 2 && (text[i - 1] == '.' || text[i - 1] == ':') && hex_label_before(text, i - 1));
        if (end - i >= 5 && end - i <= 8 && separated && ((mask && letter) || beside))
            return true;
        i = end;
    }
    return false;
}

std::string cloak_text(const IpCloak &shape, const std::uint32_t c[3]) {
    const char sep = shape.family == 4 ? '.' : ':';
    char text[64];
    if (shape.given[0])
        std::snprintf(text, sizeof text, "%X%c%X%c%X%cIP", c[0], sep, c[1], sep, c[2], sep);
    else if (shape.given[1])
        std::snprintf(text, sizeof text, "*%c%X%c%X%cIP", sep, c[1], sep, c[2], sep);
    else
        std::snprintf(text, sizeof text, "*%c*%c%X%cIP", sep, sep, c[2], sep);
    return text;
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
