/*
 * address_reference.h - the numbers of an address text as the plain
 * library calls read them: sscanf's patterns, and inet_pton's address
 * where the IPv6 pattern stops early. The module's own readers are held
 * to these by the tests and the fuzz targets.
 */
#ifndef CLOAK_TEST_ADDRESS_REFERENCE_H
#define CLOAK_TEST_ADDRESS_REFERENCE_H

#include <arpa/inet.h>

#include <array>
#include <cstdio>

namespace cloak_test {

using Numbers4 = std::array<unsigned int, 4>;
using Groups8 = std::array<unsigned int, 8>;

/* "%u.%u.%u.%u", 0 where nothing is read. */
inline Numbers4 reference_ipv4_numbers(const char *text) {
    Numbers4 n{};
    std::sscanf(text, "%u.%u.%u.%u", &n[0], &n[1], &n[2], &n[3]);
    return n;
}

/* "%x:%x:%x:%x:%x:%x:%x:%x" when it reads all eight groups, else the
 * address inet_pton reads (if any); 0 where nothing is read. *scanned and
 * *address, when not null, get sscanf's count and inet_pton's verdict. */
inline Groups8 reference_ipv6_groups(const char *text, int *scanned = nullptr,
                                     bool *address = nullptr) {
    Groups8 g{};
    const int n = std::sscanf(text, "%x:%x:%x:%x:%x:%x:%x:%x", &g[0], &g[1], &g[2], &g[3], &g[4],
                              &g[5], &g[6], &g[7]);
    unsigned char a[16];
    const bool is_address = inet_pton(AF_INET6, text, a) == 1;
    if (n != 8 && is_address)
        for (int i = 0; i < 8; i++)
            g[i] = (static_cast<unsigned int>(a[2 * i]) << 8) | a[2 * i + 1];
    if (scanned)
        *scanned = n;
    if (address)
        *address = is_address;
    return g;
}

} // namespace cloak_test

#endif /* CLOAK_TEST_ADDRESS_REFERENCE_H */
