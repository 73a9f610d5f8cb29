/*
 * host_services_test.cpp - the host operations that take fast paths held to
 * what they stand in for: ircsnprintf to vsnprintf, is_valid_ip to
 * inet_pton, DoMD5 to RFC 1321's test suite and to libcrypto's own digest.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/md5.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "quobbleton.h"

namespace {

using Printf = int (*)(char *, size_t, const char *, ...);

/* Calls the function it is given with one fixed format and arguments, so
 * that the host's and the C library's formatter see the same call. */
struct FormatCase {
    // The stringized macro arguments, so a failing check names the row by its own source text.
    const char *call;
    // A captureless lambda turned into a plain function pointer. The row's arguments are written
    // into its body, so FORMAT_CASE("%s", "one") becomes f(buf, size, "%s", "one") for whichever
    // formatter is passed in.
    int (*run)(Printf f, char *buf, size_t size);
};

// clang-format off
#define FORMAT_CASE(...) \
    FormatCase{#__VA_ARGS__, \
               [](Printf f, char *buf, size_t size) { return f(buf, size, __VA_ARGS__); }}
// clang-format on

const std::string kLong(600, 'k');

// The rows before the inner comment use only bare %s, %d, %i, %u, %x, %X and %%. INT_MIN is there
// because its magnitude does not fit in an int. For the null %s rows the C library's own output is
// the expected answer.
const FormatCase kFormatCases[] = {
    FORMAT_CASE(""),
    FORMAT_CASE("literal text only"),
    FORMAT_CASE("%s", "one"),
    FORMAT_CASE("%s", ""),
    FORMAT_CASE("%s", static_cast<const char *>(nullptr)),
    FORMAT_CASE("[%s]", static_cast<const char *>(nullptr)),
    FORMAT_CASE("%s:%s:%s", "EXAMPLEonly2aB3dE6gH9jK2mN", "203.0.113.195",
                "EXAMPLEonly9Zz9Yy8Xx7Ww6"),
    FORMAT_CASE("%s:%s:%s", "k1", kLong.c_str(), "k2"),
    FORMAT_CASE("%s:%d.%d.%d:%s", "k3", 203, 0, 113, "k1"),
    FORMAT_CASE("%d %i %d %i %d", 0, -1, INT_MIN, INT_MAX, 7),
    FORMAT_CASE("%u %u %u", 0u, 1u, UINT_MAX),
    FORMAT_CASE("%x %X %x %X %x", 0u, 0xdeadbeefu, 0xdeadbeefu, UINT_MAX, 0xau),
    FORMAT_CASE("%u %d %u %d %u %d %i", 10u, 99, 100u, 1000, 65535u, -12345678, 100000),
    FORMAT_CASE("%x %X %x %X %x", 0x10u, 0xfffu, 0x10000u, 0x1234567u, 0xabcdeu),
    FORMAT_CASE("%s:%x:%x:%x:%x:%x:%x:%x:%s", "k3", 0x2001u, 0xdb8u, 0u, 0u, 0u, 0x8a2eu, 0x370u,
                "k1"),
    FORMAT_CASE("%X.%X.%X.IP", 0x9a3f01c2u, 0u, 0xffffffffu),
    FORMAT_CASE("%s-%X.", "hidden", 0x1234abcdu),
    FORMAT_CASE("100%% %s %%", "sure"),
    /* outside the fast path: flags, width, precision, length, other kinds */
    FORMAT_CASE("%5d|%-5d|%05d", 42, 42, 42),
    FORMAT_CASE("%.3s|%10s|%-4s|", "abcdef", "right", "l"),
    FORMAT_CASE("%08X %#x %+d % d", 0xbeefu, 0xbeefu, 5, 5),
    FORMAT_CASE("%lu %ld %lld %hhx", 123456789012UL, -5L, -6LL, 0x1ff),
    FORMAT_CASE("%s %c %s", "before", 'c', "after"),
    FORMAT_CASE("%s:%.2f:%s", "a", 2.5, "b"),
    FORMAT_CASE("%s%5s%s", "fast", "slow", kLong.c_str()),
};

/* vsnprintf under the Printf signature, for the reference side. */
int reference_snprintf(char *buf, size_t size, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    // The result is the length the whole text needs, not what was stored, which is why a null
    // buffer of size 0 can be used to measure a row.
    const int n = std::vsnprintf(buf, size, format, ap);
    va_end(ap);
    return n;
}

TEST(HostServices, IrcsnprintfDoesWhatVsnprintfDoes) {
    // Must hold the longest row with its terminator: "fast", " slow" and the 600 characters of
    // kLong make 609, so even len + 2 is 611 and fits.
    constexpr size_t kBuf = 700;
    for (const FormatCase &c : kFormatCases) {
        const int full = c.run(reference_snprintf, nullptr, 0);
        ASSERT_GE(full, 0) << c.call;
        const size_t len = static_cast<size_t>(full);
        // The sizes sit around the point of truncation. For "one", len is 3: size 3 stores "on"
        // and a terminator, size 4 is the exact fit, and size 5 leaves a byte over. Size 0 must
        // store nothing at all.
        const size_t sizes[] = {0, 1, 2, len / 2, len, len + 1, len + 2, 512, kBuf};
        for (const size_t size : sizes) {
            if (size > kBuf)
                continue;
            // Both buffers start out full of '#', so a byte written beyond the terminator or
            // beyond size shows up as a difference.
            std::vector<char> want(kBuf, '#'), got(kBuf, '#');
            const int want_n = c.run(reference_snprintf, want.data(), size);
            const int got_n = c.run(ircsnprintf, got.data(), size);
            EXPECT_EQ(got_n, want_n) << c.call << " size " << size;
            // Built from iterators rather than as C strings, so all 700 bytes are compared,
            // including those after the terminator.
            EXPECT_EQ(std::string(got.begin(), got.end()), std::string(want.begin(), want.end()))
                << c.call << " size " << size;
        }
        EXPECT_EQ(c.run(ircsnprintf, nullptr, 0), full) << c.call << " into no buffer";
    }
}

// The reference answer in is_valid_ip's terms: 4 or 6 for the family, 0 for neither. Only a result
// of 1 from inet_pton means the text was parsed.
int inet_pton_family(const std::string &text) {
    // Sized for an IPv6 address; the IPv4 attempt fills just the first four bytes.
    unsigned char addr[16];
    if (inet_pton(AF_INET, text.c_str(), addr) == 1)
        return 4;
    if (inet_pton(AF_INET6, text.c_str(), addr) == 1)
        return 6;
    return 0;
}

/* Addresses of every textual form, for the mutations below to start from. */
const char *const kAddressSeeds[] = {
    "0.0.0.0",
    "203.0.113.195",
    "255.255.255.255",
    "2001:db8:85a3:0:0:8a2e:370:7334",
    "2001:db8:85a3::8a2e:370:7334",
    "::",
    "::1",
    "1::",
    "1:2:3:4:5:6:7::",
    "::2:3:4:5:6:7:8",
    "1:2:3:4:5:6:7:8",
    "::ffff:192.0.2.1",
    "1:2:3:4:5:6:1.2.3.4",
    "1::1.2.3.4",
    "FFFF:abcd::EF01",
    "irc.example.net",
};

TEST(HostServices, IsValidIpAgreesWithInetPton) {
    std::vector<std::string> texts(std::begin(kAddressSeeds), std::end(kAddressSeeds));
    for (const char *t : {"",
                          ":",
                          ":::",
                          "1:::2",
                          "1::2::3",
                          ":1::",
                          "1::2:",
                          "1:2:3:4:5:6:7:8:9",
                          "1:2:3:4:5:6:7:8::",
                          "::1:2:3:4:5:6:7:8",
                          "12345::",
                          "1:2:3:4:5:6:7:1.2.3.4",
                          "::1.2.3",
                          "::1.2.3.4.5",
                          "::01.2.3.4",
                          "::256.1.1.1",
                          "::1.2.3.4:5",
                          "1.2.3.04",
                          "1.2.3.256",
                          "1.2.3.4.",
                          ".1.2.3.4",
                          "1..2.3",
                          "1.2.3",
                          "0.0.0.00",
                          "00000::",
                          "0000::",
                          "1:2:3:4:5:6:7:89abc",
                          "fe80::1%eth0"})
        texts.emplace_back(t);
    /* every text of up to five bytes over what addresses are made of */
    const std::string alphabet = "019af:.";
    // Holds the texts of the previous length. Each round appends each of the 7 characters to each
    // of them, giving 7, 49, 343, 2401 and 16807 texts, 19607 in all.
    std::vector<std::string> layer = {""};
    for (int length = 1; length <= 5; length++) {
        std::vector<std::string> next;
        for (const std::string &t : layer)
            for (const char c : alphabet)
                next.push_back(t + c);
        // Copied into texts before the move below, which leaves next without dependable contents.
        texts.insert(texts.end(), next.begin(), next.end());
        layer = std::move(next);
    }
    /* and edits of whole addresses, from a fixed seed */
    std::mt19937 rng(1321);
    // Besides hex digits and separators, this has characters no address may contain, such as 'g',
    // 'x', '%' and the space, so edits also produce near misses.
    const std::string edits = "0123456789abcdefABCDEFgx:.% ";
    for (int i = 0; i < 100000; i++) {
        std::string t = kAddressSeeds[rng() % std::size(kAddressSeeds)];
        for (int e = 1 + static_cast<int>(rng() % 3); e > 0; e--) {
            // May equal t.size(). An insertion there appends, while the erase and replace cases
            // below skip it because no character stands at that position.
            const std::size_t at = t.empty() ? 0 : rng() % (t.size() + 1);
            const char c = edits[rng() % edits.size()];
            switch (rng() % 3) {
            case 0:
                t.insert(at, 1, c);
                break;
            case 1:
                if (at < t.size())
                    t.erase(at, 1);
                break;
            default:
                if (at < t.size())
                    t[at] = c;
                break;
            }
        }
        texts.push_back(t);
    }
    // ASSERT ends the test at the first disagreement instead of reporting each of more than 100000
    // texts.
    for (const std::string &t : texts)
        ASSERT_EQ(is_valid_ip(t.c_str()), inet_pton_family(t)) << "\"" << t << "\"";
    // Checked apart from the list, since a std::string cannot be made from a null pointer.
    EXPECT_EQ(is_valid_ip(nullptr), 0);
}

struct DigestCase {
    // A std::string, because it carries its length and so can hold the zero bytes some cases need.
    std::string input;
    const char *md5;
};

/* RFC 1321's test suite (appendix A.5), then bytes a text cannot hold. */
const DigestCase kDigestCases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {std::string(1, '\0'), "93b885adfe0da089cdf634904fd59f71"},
    {std::string("a\0b\0c", 5), "ed4b9e8bfe6c7571a700dc6a0b0d01cb"},
    {std::string(55, '\0') + '\x01', "3d15fa859dffe70c5f00c1eea685fcf3"},
    {std::string(64, '\0'), "3b5d3c7d207e37dceeedd301e35e2e58"},
    /* each side of where the padding takes a second block, after none and
     * after one whole block (digests from Python's hashlib) */
    {std::string(55, 'q'), "c932e1b1a97de537d13e0dddd96da42b"},
    {std::string(63, 'q'), "7b7cb022759a9f373ef24bf92c05204f"},
    {std::string(119, 'q'), "4e20e3261348598d351ffb929cec1624"},
    {std::string(120, 'q'), "c976bc0861b17fcb68af3c74b7e12f7a"},
    {std::string(127, 'q'), "54de3aac0e3b808b88000f7cc66a1bb6"},
    {std::string(128, 'q'), "d54e2c26b7f6d2bb0fe3d3b7ad28a2d1"},
    {std::string(129, 'q'), "e4aa277a2520e5caf60cf3735e00bfef"},
};

std::string hex(const unsigned char *d, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; i++) {
        char two[3];
        // The width of two keeps leading zeros: byte 0x0c gives "0c", as at the start of the
        // digest of "a".
        std::snprintf(two, sizeof two, "%02x", d[i]);
        out += two;
    }
    return out;
}

TEST(HostServices, DoMD5GivesRfc1321Digests) {
    for (const DigestCase &c : kDigestCases) {
        /* bytes past the length must not count */
        std::vector<unsigned char> in(c.input.begin(), c.input.end());
        // One further MD5 block of nonzero filler, so that hashing beyond the given length would
        // change the digest. It also gives the empty input real storage to point at.
        in.resize(in.size() + 64, 0xee);
        unsigned char out[16];
        DoMD5(out, in.data(), c.input.size());
        EXPECT_EQ(hex(out, 16), c.md5) << "length " << c.input.size();
    }
    // Holds each byte value once, including those above 127. At 256 bytes it is exactly four
    // blocks, so the padding fills a fifth by itself.
    std::vector<unsigned char> every(256);
    for (int i = 0; i < 256; i++)
        every[i] = static_cast<unsigned char>(i);
    unsigned char out[16];
    DoMD5(out, every.data(), every.size());
    EXPECT_EQ(hex(out, 16), "e2c865db4162bed963bfaa9ef6ac18f0");
}

/* The host lays out the last blocks itself: every length up to a little
 * past what a cloak ever hashes, at every alignment of the input, against
 * libcrypto's own one-shot digest. */
TEST(HostServices, DoMD5AgreesWithLibcryptoAtEveryLength) {
    // The furthest read starts at offset 7 and runs for 1200 bytes, ending within these 1208.
    std::vector<unsigned char> bytes(1200 + 8);
    std::uint32_t x = 2463534242u;
    for (unsigned char &b : bytes) {
        // A xorshift generator: the same bytes on every run. Its state must start nonzero, since
        // zero would only ever yield zero.
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<unsigned char>(x);
    }
    for (std::size_t offset = 0; offset < 8; offset++) {
        // The lengths cross each padding boundary up to 1200. At 55 bytes the 0x80 marker and the
        // 8-byte bit count just fill one block; at 56 they need a second.
        for (std::size_t len = 0; len <= 1200; len++) {
            unsigned char ours[16], theirs[16];
            DoMD5(ours, bytes.data() + offset, len);
            MD5(bytes.data() + offset, len, theirs);
            ASSERT_EQ(hex(ours, 16), hex(theirs, 16)) << "length " << len << ", offset " << offset;
        }
    }
}

} // namespace
