/*
 * quoted_text.h - user input shown inside a one-line message: the input
 * may hold control bytes or be very long, and a message must stay one
 * readable line.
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

} // namespace cloakctl

#endif /* CLOAKCTL_QUOTED_TEXT_H */
