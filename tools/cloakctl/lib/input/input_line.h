/*
 * input_line.h - one line of `cloakctl cloak` standard input: a client as
 * "TEXT" or "TEXT IP".
 *
 * Fields are separated by white space (space, tab, vertical tab, form feed,
 * carriage return); one trailing carriage return is dropped first, so
 * files with CR LF line ends read as they look. A line with no fields at
 * all (empty, or only white space) is the empty host text, which the module
 * cloaks in host-name form: it is a valid input, so every line still gives
 * one output line.
 */
#ifndef CLOAKCTL_INPUT_LINE_H
#define CLOAKCTL_INPUT_LINE_H

#include <string>
#include <string_view>

namespace cloakctl {

struct InputLine {
    std::string_view text; /* the host text; empty for a line with no fields */
    std::string_view ip;   /* the IP field; empty when has_ip is false */
    bool has_ip;
};

/* Splits one line, its line feed already removed by the caller. The views
 * point into line. False, with a one-line reason in *error (when error is
 * not null), for a line that cannot be cloaked: one with a NUL byte, with
 * more than two fields, or whose IP field is not an IPv4 or IPv6 address. */
bool parse_input_line(std::string_view line, InputLine *out, std::string *error);

/*
 * Where the line that starts at bytes[from] ends, at its line feed or at
 * the end of bytes, when it holds no byte below 0x21 (no separator, CR,
 * NUL or other control byte) before that end: such a line is one field,
 * the text, as parse_input_line reads it. std::string_view::npos for
 * every other line. One scan finds both, the line feed being such a byte.
 */
std::size_t plain_line_end(std::string_view bytes, std::size_t from);

} // namespace cloakctl

#endif /* CLOAKCTL_INPUT_LINE_H */
