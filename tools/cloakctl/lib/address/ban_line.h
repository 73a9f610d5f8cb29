/*
 * ban_line.h - one line of a ban list, cut around the host part of its
 * mask so that everything else can be written back byte for byte.
 *
 * The mask is the line's first field (fields are separated by white
 * space: space, tab, vertical tab, form feed, carriage return), so that a
 * list exported with a setter, a time or a reason after each mask reads
 * as it looks, and a '@' in a reason is never taken for the mask's. The
 * host part is what follows the mask's last '@', or the whole mask.
 */
#ifndef CLOAKCTL_BAN_LINE_H
#define CLOAKCTL_BAN_LINE_H

#include <string_view>

namespace cloakctl {

struct BanLine {
    std::string_view lead; /* white space before the mask */
    std::string_view user; /* "nick!user@": the mask up to its last '@', or empty */
    std::string_view host; /* the host part */
    std::string_view rest; /* everything after the mask, a trailing CR included */
};

/* Cuts line (its line feed already removed); the views point into it and
 * together are the whole line. */
BanLine split_ban_line(std::string_view line);

/* True when text is white space only (or empty). */
bool is_blank(std::string_view text);

} // namespace cloakctl

#endif /* CLOAKCTL_BAN_LINE_H */
