/*
 * address_host_name.h - host names that carry their client's address,
 * which a log must not show even where only addresses are hidden:
 *
 *   the four numbers as four labels          198.51.100.7.dyn.example.org
 *                                            host.198.51.100.7.example.com
 *   joined by '-' in one label, alone or
 *     after a lead                           198-51-100-7.static.example.com
 *                                            c-198-51-100-7.hsd1.example.net
 *   after a lead, joined by '.'              host-198.51.100.7.example.com
 *   a reverse-lookup name                    7.100.51.198.in-addr.arpa
 *                                            ...8.b.d.0.1.0.0.2.ip6.arpa
 *
 * "Four numbers" are four decimal numbers of 1 to 3 digits, each at most
 * 255, that follow each other in the name split at '.' and '-', joined all
 * by '.' or all by '-' (a mix, "6.1.0-18-amd64", is a version). A name of
 * digits, '.' and '-' alone counts only with a '-' between them
 * ("198-51-100-7"): "1.2.3.4.5" is no host name.
 *
 * Not caught: an address written in hexadecimal (c633:6407, c6336407) or
 * as one decimal number outside a DCC offer, numbers glued to letters
 * (dsl198-51-100-7), fewer than four of the numbers (198-51-100.example),
 * and IPv6 addresses spelled into a name other than under ip6.arpa.
 */
#ifndef CLOAKCTL_ADDRESS_HOST_NAME_H
#define CLOAKCTL_ADDRESS_HOST_NAME_H

#include <string>
#include <string_view>

namespace cloakctl {

/* True when name (letters, digits, '.' and '-' only, no empty label)
 * carries an address by the rules above. */
bool carries_address(std::string_view name);

/*
 * A host-name cloak (PREFIX-H, or PREFIX-H. and the end of the name) made
 * safe to show: where the end of the name it keeps still carries the
 * address (as in "static.c-198-51-100-7.example.net", or an ip6.arpa name
 * with letters among its digits), only the labels after the address are
 * kept. Any other cloak is given back as it is.
 */
std::string without_address_labels(std::string_view cloak, std::string_view prefix);

} // namespace cloakctl

#endif /* CLOAKCTL_ADDRESS_HOST_NAME_H */
