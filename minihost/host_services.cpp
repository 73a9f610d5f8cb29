/*
 * host_services.cpp - the host operations and data a module relies on:
 * MD5, address classification, bounded text helpers, the character-class
 * table.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include <arpa/inet.h>
#include <openssl/md5.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quobbleton.h"

namespace {

/*
 * Letters are A-Z, a-z and the RFC 1459 case pairs [ \ ] ^ and { | } ~;
 * digits are 0-9. Nothing else has a class.
 */
constexpr std::array<unsigned char, 256> make_char_atribs() {
    std::array<unsigned char, 256> table{};
    for (int c = 'A'; c <= '^'; c++)
        table[c] = CHAR_ATTR_LETTER;
    for (int c = 'a'; c <= '~'; c++)
        table[c] = CHAR_ATTR_LETTER;
    for (int c = '0'; c <= '9'; c++)
        table[c] = CHAR_ATTR_DIGIT;
    return table;
}

constexpr std::array<unsigned char, 256> kCharAtribs = make_char_atribs();

} // namespace

extern "C" {

const unsigned char char_atribs[256] = {
#define ROW(i)                                                                                     \
    kCharAtribs[i], kCharAtribs[i + 1], kCharAtribs[i + 2], kCharAtribs[i + 3], kCharAtribs[i + 4], \
        kCharAtribs[i + 5], kCharAtribs[i + 6], kCharAtribs[i + 7]
    ROW(0),   ROW(8),   ROW(16),  ROW(24),  ROW(32),  ROW(40),  ROW(48),  ROW(56),
    ROW(64),  ROW(72),  ROW(80),  ROW(88),  ROW(96),  ROW(104), ROW(112), ROW(120),
    ROW(128), ROW(136), ROW(144), ROW(152), ROW(160), ROW(168), ROW(176), ROW(184),
    ROW(192), ROW(200), ROW(208), ROW(216), ROW(224), ROW(232), ROW(240), ROW(248),
#undef ROW
};

void DoMD5(unsigned char *out, const unsigned char *in, unsigned long len) { MD5(in, len, out); }

int is_valid_ip(const char *text) {
    unsigned char addr[16];
    if (!text)
        return 0;
    if (inet_pton(AF_INET, text, addr) == 1)
        return 4;
    if (inet_pton(AF_INET6, text, addr) == 1)
        return 6;
    return 0;
}

int ircsnprintf(char *buf, size_t size, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf, size, format, ap);
    va_end(ap);
    return n;
}

/* Running out of memory is not something a module can recover from. */
char *our_strdup(const char *text) {
    char *copy = strdup(text ? text : "");
    if (!copy) {
        std::fputs("minihost: out of memory\n", stderr);
        std::abort();
    }
    return copy;
}

#ifndef MINIHOST_LIBC_HAS_STRLCPY
size_t strlcpy(char *dst, const char *src, size_t size) {
    const size_t len = std::strlen(src);
    if (size) {
        const size_t n = len < size - 1 ? len : size - 1;
        std::memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return len;
}

size_t strlcat(char *dst, const char *src, size_t size) {
    const size_t dlen = strnlen(dst, size);
    if (dlen == size)
        return size + std::strlen(src);
    return dlen + strlcpy(dst + dlen, src, size - dlen);
}
#endif

} // extern "C"
