/*
 * md5_lanes.cpp - RFC 1321's compression, written once over a vector of
 * kMd5Lanes 32-bit words. The vector is a compiler vector type: it becomes
 * as many SSE2 (or NEON) registers as it needs, so the lanes also make
 * independent chains for the core to run side by side.
 */
#include "search/md5_lanes.h"

#include <cstring>

namespace cloakctl {
namespace {

typedef std::uint32_t Words __attribute__((vector_size(kMd5Lanes * sizeof(std::uint32_t))));

constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr std::uint32_t kStart[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

/* Message words are little-endian whatever the machine. */
inline std::uint32_t le32(const unsigned char *p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

/* One step of round R: a = b + rotl(a + f(b, c, d) + x + t, S). Vectors
 * go by reference: passed or returned by value, a vector wider than the
 * machine's registers has a calling convention of its own. */
template <int R, int S>
inline __attribute__((always_inline)) void step(Words &a, const Words &b, const Words &c,
                                                const Words &d, const Words &x, std::uint32_t t) {
    Words f;
    if constexpr (R == 0)
        f = d ^ (b & (c ^ d));
    else if constexpr (R == 1)
        f = c ^ (d & (b ^ c));
    else if constexpr (R == 2)
        f = b ^ c ^ d;
    else
        f = c ^ (b | ~d);
    const Words sum = a + f + x + t;
    a = b + ((sum << S) | (sum >> (32 - S)));
}

} // namespace

void md5_start_lanes(std::uint32_t state[4][kMd5Lanes]) {
    for (int w = 0; w < 4; w++)
        for (int l = 0; l < kMd5Lanes; l++)
            state[w][l] = kStart[w];
}

void md5_block_lanes(std::uint32_t state[4][kMd5Lanes],
                     const unsigned char *const block[kMd5Lanes]) {
    Words x[16];
    for (int i = 0; i < 16; i++)
        for (int l = 0; l < kMd5Lanes; l++)
            x[i][l] = le32(block[l] + 4 * i);
    Words a, b, c, d;
    std::memcpy(&a, state[0], sizeof a);
    std::memcpy(&b, state[1], sizeof b);
    std::memcpy(&c, state[2], sizeof c);
    std::memcpy(&d, state[3], sizeof d);
    const Words a0 = a, b0 = b, c0 = c, d0 = d;

#define ROUND(R, I, K, S1, S2, S3, S4)                                                             \
    step<R, S1>(a, b, c, d, x[(K) % 16], kSine[I]);                                                \
    step<R, S2>(d, a, b, c, x[((K) + (M)) % 16], kSine[(I) + 1]);                                  \
    step<R, S3>(c, d, a, b, x[((K) + 2 * (M)) % 16], kSine[(I) + 2]);                              \
    step<R, S4>(b, c, d, a, x[((K) + 3 * (M)) % 16], kSine[(I) + 3]);
    /* round R takes message word (K + M n) % 16 in its step n */
#define M 1
    ROUND(0, 0, 0, 7, 12, 17, 22)
    ROUND(0, 4, 4, 7, 12, 17, 22)
    ROUND(0, 8, 8, 7, 12, 17, 22)
    ROUND(0, 12, 12, 7, 12, 17, 22)
#undef M
#define M 5
    ROUND(1, 16, 1, 5, 9, 14, 20)
    ROUND(1, 20, 5 * 4 + 1, 5, 9, 14, 20)
    ROUND(1, 24, 5 * 8 + 1, 5, 9, 14, 20)
    ROUND(1, 28, 5 * 12 + 1, 5, 9, 14, 20)
#undef M
#define M 3
    ROUND(2, 32, 5, 4, 11, 16, 23)
    ROUND(2, 36, 3 * 4 + 5, 4, 11, 16, 23)
    ROUND(2, 40, 3 * 8 + 5, 4, 11, 16, 23)
    ROUND(2, 44, 3 * 12 + 5, 4, 11, 16, 23)
#undef M
#define M 7
    ROUND(3, 48, 0, 6, 10, 15, 21)
    ROUND(3, 52, 7 * 4, 6, 10, 15, 21)
    ROUND(3, 56, 7 * 8, 6, 10, 15, 21)
    ROUND(3, 60, 7 * 12, 6, 10, 15, 21)
#undef M
#undef ROUND

    a += a0;
    b += b0;
    c += c0;
    d += d0;
    std::memcpy(state[0], &a, sizeof a);
    std::memcpy(state[1], &b, sizeof b);
    std::memcpy(state[2], &c, sizeof c);
    std::memcpy(state[3], &d, sizeof d);
}

} // namespace cloakctl
