/*
 * address_text.cpp - inet_pton's acceptance of address texts, checked in
 * one pass that stops at the first byte an address cannot have, so host
 * names, most of what the host classifies, leave after a byte or two.
 * tests/host_services_test.cpp holds these against inet_pton itself.
 */
#include "address_text.h"

namespace minihost {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

/* Hex digits by table: one load a byte in the loop over a group. */
constexpr struct HexDigits {
    bool is[256];
    constexpr HexDigits() : is() {
        for (int c = '0'; c <= '9'; c++)
            is[c] = true;
        for (int c = 'a'; c <= 'f'; c++)
            is[c] = is[c - 'a' + 'A'] = true;
    }
} kHex;

} // namespace

bool is_ipv4_text(const char *p) {
    for (int numbers = 1;; numbers++, p++) {
        if (!is_digit(*p))
            return false;
        unsigned value = static_cast<unsigned>(*p++ - '0');
        if (value == 0 && is_digit(*p))
            return false;
        for (; is_digit(*p); p++) {
            value = value * 10 + static_cast<unsigned>(*p - '0');
            if (value > 255)
                return false;
        }
        if (*p == '\0')
            return numbers == 4;
        if (*p != '.' || numbers == 4)
            return false;
    }
}

bool is_ipv6_text(const char *p) {
    /* a leading colon only as the first half of "::" */
    if (*p == ':' && *++p != ':')
        return false;
    int groups = 0;   /* 16-bit groups complete */
    bool gap = false; /* "::" seen */
    for (;;) {
        /* one group's hex digits, then what ends it */
        const char *token = p;
        while (kHex.is[static_cast<unsigned char>(*p)])
            p++;
        const bool digits = p != token;
        if (p - token > 4)
            return false;
        if (*p == ':') {
            p++;
            if (!digits) {
                if (gap)
                    return false;
                gap = true;
                continue;
            }
            if (*p == '\0' || groups == 8)
                return false;
            groups++;
            continue;
        }
        /* an IPv4 text in the place of the last two groups ends the address */
        if (*p == '.') {
            if (groups > 6 || !is_ipv4_text(token))
                return false;
            groups += 2;
            break;
        }
        if (*p != '\0')
            return false;
        if (digits) {
            if (groups == 8)
                return false;
            groups++;
        }
        break;
    }
    /* "::" stands for at least one group */
    return gap ? groups < 8 : groups == 8;
}

} // namespace minihost
