/*
 * quoted_text.h - input shown inside a message: the input may hold control
 * bytes or be very long, and a message must stay one readable line that
 * cannot drive the terminal.
 */
#ifndef CLOAKCTL_QUOTED_TEXT_H
#define CLOAKCTL_QUOTED_TEXT_H

#include <string>
#include <string_view>

namespace cloakctl {

/* Bytes of the input shown before the quote is cut with "...". */
constexpr std::size_t kQuotedMax = 40;

/* text in double quotes: printable ASCII as it is, " and \ escaped with a
 * backslash, any other byte as \xNN; cut after kQuotedMax input bytes. */
std::string quoted(std::string_view text);

/* text with its control bytes (below 0x20, and 0x7f) as \xNN, except line
 * feeds when keep_line_feeds is set; every other byte as it is. */
std::string without_control_bytes(std::string_view text, bool keep_line_feeds);

} // namespace cloakctl

#endif /* CLOAKCTL_QUOTED_TEXT_H */
