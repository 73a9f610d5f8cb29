/*
 * host_char_table_test.cpp - the module under a host whose character
 * table marks more than it promises: byte 0 has the letter bit as well.
 * The host promises that bit for A-Z and a-z only, so the end of a text is
 * no letter to the host-name split, and every cloak still matches its
 * known answer ("host." among them, which such a table would turn into a
 * cloak ending in '.').
 *
 * This executable defines char_atribs itself and exports it; the
 * stand-in host's table is weak, so this one takes its place for the
 * dlopened module too.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "known_answers.h"
#include "module_fixture.h"

namespace {

/* The stand-in host's classes (the letters of the known answers), and
 * byte 0 marked as a letter. */
struct CharTable {
    unsigned char c[256] = {};
    constexpr CharTable() {
        for (int i = 'A'; i <= '^'; i++)
            c[i] = CHAR_ATTR_LETTER;
        for (int i = 'a'; i <= '~'; i++)
            c[i] = CHAR_ATTR_LETTER;
        for (int i = '0'; i <= '9'; i++)
            c[i] = CHAR_ATTR_DIGIT;
        c[0] = CHAR_ATTR_LETTER;
    }
};
constexpr CharTable kTable;

} // namespace

extern "C" {
const unsigned char char_atribs[256] = {
#define ROW(i)                                                                                     \
    kTable.c[i], kTable.c[i + 1], kTable.c[i + 2], kTable.c[i + 3], kTable.c[i + 4],               \
        kTable.c[i + 5], kTable.c[i + 6], kTable.c[i + 7]
    ROW(0),   ROW(8),   ROW(16),  ROW(24),  ROW(32),  ROW(40),  ROW(48),  ROW(56),
    ROW(64),  ROW(72),  ROW(80),  ROW(88),  ROW(96),  ROW(104), ROW(112), ROW(120),
    ROW(128), ROW(136), ROW(144), ROW(152), ROW(160), ROW(168), ROW(176), ROW(184),
    ROW(192), ROW(200), ROW(208), ROW(216), ROW(224), ROW(232), ROW(240), ROW(248),
#undef ROW
};
}

namespace cloak_test {
namespace {

using ByteZeroMarked = ModuleTest;

/* Each vector in a module that has just been given its keys, IP-only
 * mode last since it cannot be turned off. */
TEST_F(ByteZeroMarked, CloaksMatchTheKnownAnswers) {
    /* the table in force is this one, not the stand-in host's */
    ASSERT_EQ(char_atribs[0], CHAR_ATTR_LETTER);
    int ending_in_dot = 0;
    for (const int ip_only : {0, 1}) {
        if (ip_only)
            set_ip_only();
        for (const CloakVector &v : kCloakVectors) {
            if (v.ip_only != ip_only)
                continue;
            minihost::settings_set_cloak_prefix(v.prefix);
            install_keys(v.k1, v.k2, v.k3);
            const char *cloak = host_->cloak(v.host, v.ip);
            ASSERT_NE(cloak, nullptr) << v;
            EXPECT_STREQ(cloak, v.expected) << v;
            const std::size_t n = v.host ? std::strlen(v.host) : 0;
            ending_in_dot += !ip_only && n > 0 && v.host[n - 1] == '.';
        }
    }
    EXPECT_GT(ending_in_dot, 0) << "no vector shows the end of a text after '.'";
}

} // namespace
} // namespace cloak_test
