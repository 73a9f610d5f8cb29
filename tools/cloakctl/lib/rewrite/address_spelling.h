/*
 * address_spelling.h - an address as a log may spell it, read into the
 * text the daemon shows for a client at that address, so that every
 * spelling of one address gets the one cloak the network shows:
 *
 *   IPv4 with leading zeros       198.051.100.007  ->  198.51.100.7
 *   IPv6 in any letter case, compressed or not
 *                                 2001:DB8:0:0:0:0:0:1  ->  2001:db8::1
 *   an IPv4 wildcard mask         192.0.2.*  192.0.*.*  192.0.2*
 *                                 ->  the range it covers (/24, /16, ...)
 *   a DCC address, one decimal number
 *                                 3221225985  ->  192.0.2.1
 *
 * The canonical text is inet_ntop's: IPv6 in lower case with the longest
 * run of zero groups compressed, IPv4 in decimal without leading zeros.
 */
#ifndef CLOAKCTL_ADDRESS_SPELLING_H
#define CLOAKCTL_ADDRESS_SPELLING_H

#include <cstddef>
#include <string_view>

#include "address/ip_address.h"

namespace cloakctl {

struct SpelledAddress {
    int family = 0;                           /* 4 or 6; 0 when there is none */
    std::size_t end = 0;                      /* the offset just past the text read */
    int prefix = -1;                          /* a wildcard's range length; -1 for one address */
    char canonical[kMaxAddressText + 1] = {}; /* the address, or the range's network */
};

/*
 * The address spelled at word[at], if one starts there and ends where an
 * address may end (see address_scanner.h): the longest IPv6 text, else an
 * IPv4 text, else an IPv4 wildcard mask. bracketed: the word stands in
 * "[...]", where "::" alone is an address too. colon: false when the
 * caller knows word has no ':', so that no IPv6 text is looked for.
 */
bool read_spelled_address(std::string_view word, std::size_t at, bool bracketed,
                          SpelledAddress *out, bool colon = true);

/* text as exactly one address in any spelling above but a wildcard. */
bool read_whole_address(std::string_view text, SpelledAddress *out);

/* "/LENGTH" at the start of text for an address of this family: the
 * length (decimal, no leading zero, at most 32 or 128) and the bytes it
 * takes; false when there is none. */
bool read_range_length(std::string_view text, int family, int *prefix, std::size_t *used);

/* The canonical text of addr (4 bytes for family 4, else 16, in network
 * order) into out, kMaxAddressText + 1 bytes: what inet_ntop writes. */
void write_canonical(int family, const unsigned char *addr, char *out);

/* The IPv4 address of a DCC offer's decimal number (1 to 4294967295). */
bool read_dcc_number(std::string_view digits, SpelledAddress *out);

} // namespace cloakctl

#endif /* CLOAKCTL_ADDRESS_SPELLING_H */
