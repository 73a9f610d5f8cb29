/*
 * input_line.cpp - splitting `cloakctl cloak` input lines into fields.
 */
#include "input_line.h"

#include "ip_address.h"
#include "parse_failure.h"
#include "quoted_text.h"

namespace cloakctl {
namespace {

/* The white space that separates fields; a byte loop, since a search for
 * any of several bytes costs a library call per byte of the line. */
constexpr bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

/* The next field at or after *pos, or an empty view when there is none. */
std::string_view next_field(std::string_view line, std::size_t *pos) {
    std::size_t i = *pos;
    while (i < line.size() && is_space(line[i]))
        i++;
    const std::size_t start = i;
    while (i < line.size() && !is_space(line[i]))
        i++;
    *pos = i;
    return line.substr(start, i - start);
}

} // namespace

bool parse_input_line(std::string_view line, InputLine *out, std::string *error) {
    *out = InputLine{{}, {}, false};
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    /* A NUL byte would silently cut the text the module sees. */
    if (line.find('\0') != std::string_view::npos)
        return reject(error, "NUL byte in line");

    std::size_t pos = 0;
    const std::string_view text = next_field(line, &pos);
    const std::string_view ip = next_field(line, &pos);
    if (!next_field(line, &pos).empty())
        return reject(error, "more than two fields; a line is TEXT or TEXT IP");
    if (!ip.empty() && ip_family(ip) == 0)
        return reject(error, "IP field " + quoted(ip) + " is not an IPv4 or IPv6 address");

    out->text = text;
    out->ip = ip;
    out->has_ip = !ip.empty();
    if (error)
        error->clear();
    return true;
}

} // namespace cloakctl
