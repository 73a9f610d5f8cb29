/*
 * ip_address.h - tells IPv4 and IPv6 address texts from anything else, and
 * reads their addresses.
 */
#ifndef CLOAKCTL_IP_ADDRESS_H
#define CLOAKCTL_IP_ADDRESS_H

#include <string_view>

namespace cloakctl {

/* Longest address text: an IPv6 address with an IPv4 tail. */
constexpr std::size_t kMaxAddressText = 45;

/* 4 or 6 for an IPv4 or IPv6 address text (as inet_pton reads it), 0 for
 * anything else. When addr is not null, the address is stored there in
 * network order: 4 bytes for IPv4, 16 for IPv6. */
int parse_ip(std::string_view text, unsigned char *addr);

/* parse_ip's verdict without the address, from the host's is_valid_ip: one
 * pass, where inet_pton takes one per family, and the very classification
 * the module's cloak forms follow. */
int ip_family(std::string_view text);

} // namespace cloakctl

#endif /* CLOAKCTL_IP_ADDRESS_H */
