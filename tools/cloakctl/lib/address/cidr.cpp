/*
 * cidr.cpp - reading address ranges and clearing their host bits.
 */
#include "address/cidr.h"

#include <arpa/inet.h>

#include "address/ip_address.h"
#include "cli/parse_failure.h"
#include "cli/quoted_text.h"

namespace cloakctl {
namespace {

/* A decimal number from 0 to max without sign or leading zeros; -1 if not. */
int read_prefix(std::string_view text, int max) {
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0'))
        return -1;
    int value = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9')
            return -1;
        value = value * 10 + (ch - '0');
    }
    return value <= max ? value : -1;
}

} // namespace

void clear_host_bits(unsigned char *addr, int bytes, int prefix) {
    for (int i = 0; i < bytes; i++) {
        const int kept = prefix - 8 * i;
        if (kept <= 0)
            addr[i] = 0;
        else if (kept < 8)
            addr[i] &= static_cast<unsigned char>(0xff << (8 - kept));
    }
}

bool parse_cidr(std::string_view text, Cidr *out, std::string *error) {
    const std::size_t slash = text.find('/');
    const std::string_view address = text.substr(0, slash);
    unsigned char addr[16];
    const int family = parse_ip(address, addr);
    if (family == 0)
        return reject(error, quoted(address) + " is not an IPv4 or IPv6 address");

    const int max = family == 4 ? 32 : 128;
    int prefix = max;
    if (slash != std::string_view::npos) {
        const std::string_view length = text.substr(slash + 1);
        prefix = read_prefix(length, max);
        if (prefix < 0)
            return reject(error, "prefix length " + quoted(length) + " is not a number from 0 to " +
                                     std::to_string(max));
    }

    clear_host_bits(addr, max / 8, prefix);
    char canonical[INET6_ADDRSTRLEN];
    if (!inet_ntop(family == 4 ? AF_INET : AF_INET6, addr, canonical, sizeof canonical))
        return reject(error, "cannot write the network address of " + quoted(text));
    out->family = family;
    out->address = canonical;
    out->prefix = prefix;
    if (error)
        error->clear();
    return true;
}

} // namespace cloakctl
