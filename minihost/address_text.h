/*
 * address_text.h - which texts are IP addresses, as inet_pton decides it,
 * without inet_pton's cost: the host classifies every client's text before
 * the module cloaks it.
 */
#ifndef MINIHOST_ADDRESS_TEXT_H
#define MINIHOST_ADDRESS_TEXT_H

namespace minihost {

/* inet_pton(AF_INET, text, ...) == 1: four dotted decimal numbers of at
 * most 255, without leading zeros. */
[[gnu::visibility("hidden")]] bool is_ipv4_text(const char *text);

/* inet_pton(AF_INET6, text, ...) == 1: eight hex groups, or fewer with one
 * "::", the last two possibly an IPv4 text. */
[[gnu::visibility("hidden")]] bool is_ipv6_text(const char *text);

} // namespace minihost

#endif /* MINIHOST_ADDRESS_TEXT_H */
