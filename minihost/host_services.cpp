/*
 * host_services.cpp - the host operations and data a module relies on:
 * MD5, address classification, heap copies, the character-class table. A
 * cloak is a handful of MD5 blocks, so each of these is made to cost little
 * beside one. The bounded text helpers are in host_text_services.cpp.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <array>
#include <bit>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "address_text.h"
#include "fast_conversions.h"
#include "quobbleton.h"
#include "secret_wipe.h"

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

/* weak, so that a test host can put a table of its own in its place */
extern const unsigned char char_atribs[256] __attribute__((weak)) = {
#define ROW(i)                                                                                     \
    kCharAtribs[i], kCharAtribs[i + 1], kCharAtribs[i + 2], kCharAtribs[i + 3],                    \
        kCharAtribs[i + 4], kCharAtribs[i + 5], kCharAtribs[i + 6], kCharAtribs[i + 7]
    ROW(0),   ROW(8),   ROW(16),  ROW(24),  ROW(32),  ROW(40),  ROW(48),  ROW(56),
    ROW(64),  ROW(72),  ROW(80),  ROW(88),  ROW(96),  ROW(104), ROW(112), ROW(120),
    ROW(128), ROW(136), ROW(144), ROW(152), ROW(160), ROW(168), ROW(176), ROW(184),
    ROW(192), ROW(200), ROW(208), ROW(216), ROW(224), ROW(232), ROW(240), ROW(248),
#undef ROW
};

/*
 * The block function on a stack context: no algorithm fetch and no
 * allocation, which EVP costs per call, and none of MD5_Update's
 * bookkeeping either. Whole blocks go to MD5_Transform straight from the
 * input; the last one or two, the rest of the input with its padding and
 * bit length, are laid out here in whole 8-byte stores. A short input is
 * mostly that last block, and the compression's word loads then find
 * their bytes in one store each: a load that spans stores of other widths
 * waits for them to reach the cache, on the path from one digest to the
 * next. Only the stack block held input, and only it is wiped
 * (secret_wipe.h). Big-endian hosts keep Update and Final.
 */
#if defined(__GNUC__) && !defined(__clang__)
/* the word loops stay loops: a call to memcpy or memset for a few words
 * costs more than the words */
__attribute__((optimize("no-tree-loop-distribute-patterns")))
#endif
void DoMD5(unsigned char *out, const unsigned char *in, unsigned long len) noexcept {
    MD5_CTX ctx;
    if constexpr (std::endian::native != std::endian::little || sizeof(MD5_LONG) != 4) {
        MD5_Init(&ctx);
        MD5_Update(&ctx, in, len);
        MD5_Final(out, &ctx);
        return;
    }
    /* RFC 1321's initial state, as MD5_Init sets it */
    ctx.A = 0x67452301;
    ctx.B = 0xefcdab89;
    ctx.C = 0x98badcfe;
    ctx.D = 0x10325476;
    const unsigned long whole = len & ~static_cast<unsigned long>(MD5_CBLOCK - 1);
    for (unsigned long at = 0; at < whole; at += MD5_CBLOCK)
        MD5_Transform(&ctx, in + at);
    const unsigned char *rest_in = in + whole;
    const std::size_t rest = len - whole;
    const std::size_t words = rest < MD5_CBLOCK - 8 ? MD5_CBLOCK / 8 : 2 * MD5_CBLOCK / 8;
    std::uint64_t last[2 * MD5_CBLOCK / 8];
    std::size_t w = 0;
    for (; 8 * w + 8 <= rest; w++)
        std::memcpy(&last[w], rest_in + 8 * w, 8);
    /* the 0 to 7 bytes left, from at most two overlapping loads */
    const std::size_t tail = rest & 7;
    const unsigned char *t = rest_in + 8 * w;
    std::uint64_t partial = 0;
    if (tail >= 4) {
        std::uint32_t lo, hi;
        std::memcpy(&lo, t, 4);
        std::memcpy(&hi, t + tail - 4, 4);
        partial = lo | (static_cast<std::uint64_t>(hi) << (8 * (tail - 4)));
    } else if (tail > 0) {
        partial = t[0] | (static_cast<std::uint64_t>(t[tail / 2]) << (8 * (tail / 2))) |
                  (static_cast<std::uint64_t>(t[tail - 1]) << (8 * (tail - 1)));
    }
    last[w++] = partial | (std::uint64_t{0x80} << (8 * tail));
    for (; w < words - 1; w++)
        last[w] = 0;
    last[w] = static_cast<std::uint64_t>(len) << 3;
    const auto *block = reinterpret_cast<const unsigned char *>(last);
    MD5_Transform(&ctx, block);
    if (words > MD5_CBLOCK / 8)
        MD5_Transform(&ctx, block + MD5_CBLOCK);
    const MD5_LONG state[4] = {ctx.A, ctx.B, ctx.C, ctx.D};
    std::memcpy(out, state, sizeof state);
    minihost::wipe_secret(last, words * sizeof last[0]);
}

/* inet_pton's verdict without two inet_pton calls: host names, most of
 * what is classified, fail both, and are told after a byte or two here. */
int is_valid_ip(const char *text) noexcept {
    if (!text)
        return 0;
    if (minihost::is_ipv4_text(text))
        return 4;
    return minihost::is_ipv6_text(text) ? 6 : 0;
}

/* Running out of memory is not something a module can recover from: its
 * contract is a copy, never null. The report is written directly, as
 * nothing more can be allocated and the process ends here. */
char *our_strdup(const char *text) noexcept {
    char *copy = strdup(text ? text : "");
    if (!copy) {
        std::fputs("minihost: our_strdup: out of memory\n", stderr);
        std::abort();
    }
    return copy;
}

} // extern "C"
