/*
 * address_reader.cpp - reading the numbers of address texts: by hand for
 * the plain forms, where that is exact, by sscanf and inet_pton for the
 * rest.
 *
 * sscanf costs a string stream and its generic conversion engine per
 * call, about as much as an MD5 block; the texts that reach the address
 * forms are nearly always plain. The hand readers accept only texts whose
 * numbers sscanf reads with no room for its finer points: no white space,
 * sign or "0x" prefix, no digit run long enough to overflow.
 */
#include "address_reader.h"

#include <arpa/inet.h>

#include <cstdio>

namespace cloak {
namespace {

constexpr int kIpv4Numbers = 4;
constexpr int kIpv6Groups = 8;
constexpr int kMaxDecimalDigits = 3;
constexpr int kMaxHexDigits = 4;

/* kNotHex for every byte that is no hexadecimal digit */
constexpr unsigned char kNotHex = 0xff;

struct HexDigits {
    unsigned char value[256];
    constexpr HexDigits() : value() {
        for (int c = 0; c < 256; c++)
            value[c] = kNotHex;
        for (int c = '0'; c <= '9'; c++)
            value[c] = static_cast<unsigned char>(c - '0');
        for (int c = 'a'; c <= 'f'; c++)
            value[c] = static_cast<unsigned char>(c - 'a' + 10);
        for (int c = 'A'; c <= 'F'; c++)
            value[c] = static_cast<unsigned char>(c - 'A' + 10);
    }
};

/* One load a digit: the three ranges a digit may fall in are tests whose
 * outcome changes with every address. */
constexpr HexDigits kHexDigits;

/* The value of a hexadecimal digit, or -1. */
inline int hex_value(char c) {
    const unsigned char v = kHexDigits.value[static_cast<unsigned char>(c)];
    return v == kNotHex ? -1 : v;
}

} // namespace

bool read_plain_ipv4(const char *p, unsigned int n[4]) {
    unsigned int v[kIpv4Numbers];
    for (int i = 0; i < kIpv4Numbers; i++) {
        unsigned int value = 0;
        int digits = 0;
        for (; *p >= '0' && *p <= '9'; p++) {
            if (++digits > kMaxDecimalDigits)
                return false;
            value = value * 10 + static_cast<unsigned int>(*p - '0');
        }
        if (digits == 0)
            return false;
        v[i] = value;
        if (*p != (i + 1 < kIpv4Numbers ? '.' : '\0'))
            return false;
        p++;
    }
    for (int i = 0; i < kIpv4Numbers; i++)
        n[i] = v[i];
    return true;
}

/*
 * The groups before "::" go to the front, those after it to the back, and
 * the groups it stands for are zeros; "::" must stand for at least one
 * group, as inet_pton wants it.
 */
bool read_plain_ipv6(const char *p, unsigned int g[8]) {
    unsigned int v[kIpv6Groups];
    int groups = 0;
    int gap = -1; /* groups read before "::", -1 without one */
    if (p[0] == ':') {
        if (p[1] != ':')
            return false;
        gap = 0;
        p += 2;
    }
    while (*p != '\0') {
        unsigned int value = 0;
        int digits = 0;
        for (int d; (d = hex_value(*p)) >= 0; p++) {
            if (++digits > kMaxHexDigits)
                return false;
            value = value * 16 + static_cast<unsigned int>(d);
        }
        if (digits == 0 || groups >= (gap < 0 ? kIpv6Groups : kIpv6Groups - 1))
            return false;
        v[groups++] = value;
        if (*p == '\0')
            break;
        if (*p != ':')
            return false;
        if (*++p == ':') {
            if (gap >= 0)
                return false;
            gap = groups;
            p++;
        } else if (*p == '\0') {
            return false;
        }
    }
    if (gap < 0) {
        if (groups != kIpv6Groups)
            return false;
        for (int i = 0; i < kIpv6Groups; i++)
            g[i] = v[i];
        return true;
    }
    const int zeros = kIpv6Groups - groups;
    if (zeros == 0)
        return false;
    for (int i = 0; i < gap; i++)
        g[i] = v[i];
    for (int i = gap; i < gap + zeros; i++)
        g[i] = 0;
    for (int i = gap; i < groups; i++)
        g[i + zeros] = v[i];
    return true;
}

void read_ipv4_numbers(const char *text, unsigned int n[4]) {
    if (read_plain_ipv4(text, n))
        return;
    for (int i = 0; i < kIpv4Numbers; i++)
        n[i] = 0;
    sscanf(text, "%u.%u.%u.%u", &n[0], &n[1], &n[2], &n[3]);
}

void read_ipv6_groups(const char *text, unsigned int g[8]) {
    if (read_plain_ipv6(text, g))
        return;
    for (int i = 0; i < kIpv6Groups; i++)
        g[i] = 0;
    if (sscanf(text, "%x:%x:%x:%x:%x:%x:%x:%x", &g[0], &g[1], &g[2], &g[3], &g[4], &g[5], &g[6],
               &g[7]) == kIpv6Groups)
        return;
    unsigned char addr[16];
    if (inet_pton(AF_INET6, text, addr) != 1)
        return;
    for (int i = 0; i < kIpv6Groups; i++)
        g[i] = (static_cast<unsigned int>(addr[2 * i]) << 8) | addr[2 * i + 1];
}

} // namespace cloak
