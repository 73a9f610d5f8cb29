/*
 * address_reader_test.cpp - the module's hand readers of address texts
 * held to what they stand in for: sscanf's patterns, and inet_pton for
 * "::"-compressed texts. Each fixed case and each generated text is read
 * by the module's reader and by the plain library calls the module made
 * before it had one; the numbers must agree, and a text the hand reader
 * accepts must be one whose numbers it reads as the library does.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "address_reader.h"
#include "address_reference.h"

namespace {

using cloak_test::Groups8;
using cloak_test::Numbers4;

Numbers4 module_ipv4(const std::string &text) {
    Numbers4 n;
    n.fill(0xdeadbeef); /* the reader must set every number */
    cloak::read_ipv4_numbers(text.c_str(), n.data());
    return n;
}

Groups8 module_ipv6(const std::string &text) {
    Groups8 g;
    g.fill(0xdeadbeef);
    cloak::read_ipv6_groups(text.c_str(), g.data());
    return g;
}

/* One text through both readers; counts what the hand reader took. */
struct Tally {
    int hand_ipv4 = 0, hand_full = 0, hand_compressed = 0;
};

void check_ipv4(const std::string &text, Tally *tally) {
    SCOPED_TRACE("IPv4 text \"" + text + "\"");
    const Numbers4 want = cloak_test::reference_ipv4_numbers(text.c_str());
    EXPECT_EQ(module_ipv4(text), want);
    Numbers4 hand{};
    if (cloak::read_plain_ipv4(text.c_str(), hand.data())) {
        tally->hand_ipv4++;
        Numbers4 all;
        EXPECT_EQ(std::sscanf(text.c_str(), "%u.%u.%u.%u", &all[0], &all[1], &all[2], &all[3]), 4);
        EXPECT_EQ(hand, want);
    }
}

void check_ipv6(const std::string &text, Tally *tally) {
    SCOPED_TRACE("IPv6 text \"" + text + "\"");
    int scanned = 0;
    bool address = false;
    const Groups8 want = cloak_test::reference_ipv6_groups(text.c_str(), &scanned, &address);
    EXPECT_EQ(module_ipv6(text), want);
    Groups8 hand{};
    if (cloak::read_plain_ipv6(text.c_str(), hand.data())) {
        EXPECT_EQ(hand, want);
        /* the hand reader takes full forms sscanf reads whole, and compressed
         * forms that are addresses */
        EXPECT_TRUE(scanned == 8 || address);
        (scanned == 8 ? tally->hand_full : tally->hand_compressed)++;
    }
}

TEST(AddressReader, Ipv4FixedCases) {
    const char *cases[] = {"203.0.113.195", "0.0.0.0", "255.255.255.255", "1.2.3.4", "10.0.0.1",
                           /* leading zeros, numbers past a byte, four digits */
                           "010.001.000.099", "256.300.999.1", "1000.2.3.4", "1.2.3.0004",
                           /* fewer or more numbers, empty numbers */
                           "1.2.3", "1.2", "1", "", "1.2.3.4.5", "1..3.4", ".1.2.3", "1.2.3.",
                           /* what sscanf reads beyond plain digits */
                           " 1.2.3.4", "+1.2.3.4", "-1.2.3.4", "1.+2.3.4", "1.2.3.4 ", "1.2.3.4x",
                           "4294967295.1.1.1", "4294967296.1.1.1", "99999999999999999999.1.2.3",
                           "1.2.3.-4", "0x1.2.3.4", "1.2.3.4\n"};
    Tally tally;
    for (const char *text : cases)
        check_ipv4(text, &tally);
    EXPECT_EQ(tally.hand_ipv4, 7); /* the first seven are plain */
}

TEST(AddressReader, Ipv6FixedCases) {
    const char *cases[] = {
        "2001:db8:85a3:0:0:8a2e:370:7334", "2001:DB8:85A3:0000:0000:8A2E:0370:7334",
        "0:0:0:0:0:0:0:0", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "1:2:3:4:5:6:7:8",
        /* compressed at every position */
        "::", "::1", "1::", "::1:2:3:4:5:6:7", "1:2:3:4:5:6:7::", "1::8", "1:2::7:8", "2001:db8::1",
        "2001:db8:85a3::8a2e:370:7334", "fe80::", "::ffff",
        /* "::" standing for no group, two of them, stray colons */
        "1:2:3:4::5:6:7:8", "::1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8::", "1::2::3",
        ":::", ":1::", "1::2:", ":1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8:", "1:2:3:4:5:6:7:8:9",
        "1:2:3:4:5:6:7", "1:::2",
        /* groups too long for an address, which sscanf still reads */
        "12345:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:12345", "00001:2:3:4:5:6:7:8", "1::12345",
        "ffffffff:0:0:0:0:0:0:0", "123456789:0:0:0:0:0:0:0",
        /* IPv4 tails */
        "::ffff:192.0.2.1", "::192.0.2.1", "1:2:3:4:5:6:1.2.3.4", "64:ff9b::198.51.100.7",
        "1:2:3:4:5:6:7:1.2.3.4", "::ffff:1.2.3", "::ffff:01.2.3.4",
        /* what sscanf reads beyond plain digits */
        " 1:2:3:4:5:6:7:8", "0x1:2:3:4:5:6:7:8", "+1:2:3:4:5:6:7:8", "1:-2:3:4:5:6:7:8",
        "1:2:3:4:5:6:7:8 ", "1:2:3:4:5:6:7:8g", "g::1", "", ":", "1", "x"};
    Tally tally;
    for (const char *text : cases)
        check_ipv6(text, &tally);
    EXPECT_EQ(tally.hand_full, 5);
    EXPECT_EQ(tally.hand_compressed, 11);
}

/* Texts of every shape an address can take, then each of them with one
 * byte inserted, removed or changed. */
class Generator {
  public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    std::string group() {
        static const char *const kDigits[] = {"0123456789abcdef", "0123456789ABCDEF"};
        const char *digits = kDigits[pick(2)];
        switch (pick(5)) {
        case 0:
            return "0";
        case 1:
            return std::string(pick(4) + 1, '0') + digits[pick(16)]; /* leading zeros */
        case 2:
            return std::string(4, digits[15]); /* maximal */
        default: {
            std::string g;
            for (int i = pick(4) + 1; i > 0; i--)
                g += digits[pick(16)];
            return g;
        }
        }
    }

    std::string dotted_quad() {
        std::string t;
        for (int i = 0; i < 4; i++) {
            if (i)
                t += '.';
            switch (pick(4)) {
            case 0:
                t += std::to_string(pick(10));
                break;
            case 1:
                t += std::to_string(pick(256));
                break;
            case 2:
                t += "0" + std::to_string(pick(100)); /* leading zero */
                break;
            default:
                t += std::to_string(255 + pick(800)); /* past a byte */
                break;
            }
        }
        return t;
    }

    /* n groups with "::" before group `gap` (none when gap < 0), and an
     * IPv4 text for the last two when tail is set. */
    std::string ipv6(int n, int gap, bool tail) {
        std::string t;
        const int hex_groups = tail ? n - 2 : n;
        for (int i = 0; i < hex_groups; i++) {
            if (i == gap)
                t += "::";
            else if (i)
                t += ':';
            t += group();
        }
        if (gap == hex_groups)
            t += "::";
        if (tail) {
            if (hex_groups > 0 && gap != hex_groups)
                t += ':';
            t += dotted_quad();
        }
        return t;
    }

    std::string mutate(std::string t) {
        static const std::string kBytes = ":.0123456789abcdefABCDEFxXg+- \t";
        const char c = kBytes[pick(static_cast<int>(kBytes.size()))];
        const std::size_t at =
            t.empty() ? 0 : static_cast<std::size_t>(pick(static_cast<int>(t.size())));
        switch (t.empty() ? 0 : pick(3)) {
        case 0:
            t.insert(t.begin() + static_cast<long>(at), c);
            break;
        case 1:
            t.erase(at, 1);
            break;
        default:
            t[at] = c;
            break;
        }
        return t;
    }

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  private:
    std::mt19937 rng_;
};

TEST(AddressReader, Ipv4GeneratedTexts) {
    Generator gen(4);
    Tally tally;
    for (int i = 0; i < 4000; i++) {
        const std::string text = gen.dotted_quad();
        check_ipv4(text, &tally);
        check_ipv4(gen.mutate(text), &tally);
        check_ipv4(gen.mutate(gen.mutate(text)), &tally);
    }
    /* the generated texts reach the hand reader, not only the fallback */
    EXPECT_GT(tally.hand_ipv4, 4000);
}

TEST(AddressReader, Ipv6GeneratedTexts) {
    Generator gen(6);
    Tally tally;
    for (int round = 0; round < 60; round++) {
        for (int n = 0; n <= 9; n++) {
            for (int gap = -1; gap <= n; gap++) {
                for (const bool tail : {false, true}) {
                    if (tail && n < 2)
                        continue;
                    const std::string text = gen.ipv6(n, gap, tail);
                    check_ipv6(text, &tally);
                    check_ipv6(gen.mutate(text), &tally);
                    check_ipv6(gen.mutate(gen.mutate(text)), &tally);
                }
            }
        }
    }
    EXPECT_GT(tally.hand_full, 60);
    EXPECT_GT(tally.hand_compressed, 60 * 20);
}

} // namespace
