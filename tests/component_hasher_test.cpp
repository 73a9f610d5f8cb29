/*
 * component_hasher_test.cpp - the searches' own computation of one cloak
 * component, held to libcrypto's MD5 and to the loaded module.
 *
 * The reference component is written here from its definition, with
 * libcrypto: the fold of MD5(MD5(text) || key), the text
 * key[k+1] ":" MIDDLE ":" key[k+2] cut to 511 bytes, the key cut to 495.
 */
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "module_fixture.h"
#include "search/candidate_cloak.h"
#include "search/candidate_components.h"
#include "search/component_hasher.h"
#include "search/ipv6_hint_search.h"
#include "search/md5_lanes.h"

namespace {

using namespace cloakctl;
using cloak_test::ModuleTest;

std::string md5(const std::string &bytes) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), d, &size, EVP_md5(), nullptr), 1);
    return std::string(reinterpret_cast<const char *>(d), size);
}

std::uint32_t reference(const CloakKeys &keys, int k, const std::string &middle) {
    const std::string text =
        (keys.key[(k + 1) % 3] + ":" + middle + ":" + keys.key[(k + 2) % 3]).substr(0, 511);
    const std::string d = md5(md5(text) + keys.key[k].substr(0, 495));
    std::uint32_t folded = 0;
    for (int w = 0; w < 4; w++)
        folded =
            folded << 8 |
            (static_cast<unsigned char>(d[4 * w]) ^ static_cast<unsigned char>(d[4 * w + 1]) ^
             static_cast<unsigned char>(d[4 * w + 2]) ^ static_cast<unsigned char>(d[4 * w + 3]));
    return folded;
}

std::string random_key(std::mt19937 &rng, std::size_t length) {
    std::string key(length, 'x');
    for (char &c : key)
        c = static_cast<char>(0x21 + rng() % 94);
    return key;
}

/* Every lane width this build has, each test skipped with the reason on
 * a processor that cannot run it. */
class EveryWidth : public ::testing::TestWithParam<LaneWidth> {
  protected:
    void SetUp() override {
        if (!lane_width_supported(GetParam()))
            GTEST_SKIP() << "this processor (or build) cannot run " << lane_width_name(GetParam())
                         << " lanes";
    }
    LaneWidth width() const { return GetParam(); }
    std::size_t lanes() const { return static_cast<std::size_t>(lane_count(GetParam())); }
};

std::string width_name(const ::testing::TestParamInfo<LaneWidth> &info) {
    return lane_width_name(info.param);
}

/* RFC 1321's test suite, a message a lane (every message in turn on
 * every lane), padded by hand. */
TEST_P(EveryWidth, Md5LanesGiveTheDigestsOfRfc1321OnEveryLane) {
    const std::string suite[] = {
        "",
        "a",
        "abc",
        "message digest",
        "abcdefghijklmnopqrstuvwxyz",
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
        "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
    };
    const char *digests[] = {
        "d41d8cd98f00b204e9800998ecf8427e", "0cc175b9c0f1b6a831c399e269772661",
        "900150983cd24fb0d6963f7d28e17f72", "f96b697d7cb7938d525a2f31aaf161d0",
        "c3fcd3d76192e4007dfb496cca67e13b", "d174ab98d277d9f5a5611c2c9f419d9f",
        "57edf4a22be3c955ac49da2e2107b67a",
    };
    const std::size_t count = std::size(suite);
    for (std::size_t shift = 0; shift < count; shift++) {
        unsigned char padded[kMaxMd5Lanes][128] = {};
        std::size_t blocks[kMaxMd5Lanes];
        const auto message = [&](std::size_t l) { return (l + shift) % count; };
        for (std::size_t l = 0; l < lanes(); l++) {
            const std::string &m = suite[message(l)];
            std::memcpy(padded[l], m.data(), m.size());
            padded[l][m.size()] = 0x80;
            blocks[l] = m.size() + 9 > 64 ? 2 : 1;
            const std::uint64_t bits = m.size() * 8;
            for (int i = 0; i < 8; i++)
                padded[l][64 * blocks[l] - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
        }
        std::uint32_t state[4][kMaxMd5Lanes];
        md5_start_lanes(state);
        for (std::size_t b = 0; b < 2; b++) {
            std::uint32_t before[4][kMaxMd5Lanes];
            std::memcpy(before, state, sizeof before);
            const unsigned char *block[kMaxMd5Lanes];
            for (std::size_t l = 0; l < lanes(); l++)
                block[l] = padded[l] + 64 * b;
            md5_block_lanes(width(), state, block);
            for (std::size_t l = 0; l < lanes(); l++)
                if (b >= blocks[l])
                    for (int w = 0; w < 4; w++)
                        state[w][l] = before[w][l];
        }
        for (std::size_t l = 0; l < lanes(); l++) {
            char hex[33];
            for (int i = 0; i < 16; i++)
                std::snprintf(hex + 2 * i, 3, "%02x", state[i / 4][l] >> (8 * (i % 4)) & 0xff);
            ASSERT_STREQ(hex, digests[message(l)]) << "lane " << l;
        }
    }
}

/* Key lengths around the block size, the 495-byte key cut and the
 * 511-byte text cut, in every key slot, with middles of every length. */
TEST_P(EveryWidth, HasherGivesTheKeyedFold) {
    std::mt19937 rng(1321);
    const std::size_t lengths[] = {1,   5,   17,  40,  53,  54,  55,  62,  63,
                                   64,  65,  118, 126, 127, 128, 129, 447, 448,
                                   449, 494, 495, 496, 509, 510, 511, 512, 600};
    int checked = 0;
    for (const std::size_t length : lengths)
        for (int slot = 0; slot < 3; slot++)
            for (int k = 0; k < 3; k++) {
                CloakKeys keys;
                for (int i = 0; i < 3; i++)
                    keys.key[i] = random_key(rng, i == slot ? length : 8 + rng() % 40);
                ComponentHasher hasher(keys, k, width());
                ASSERT_EQ(hasher.lanes(), lane_count(width()));
                /* full batches and a part */
                std::vector<std::string> middles;
                for (int i = 0; middles.size() < 2 * lanes() + 3; i++)
                    middles.push_back(random_key(rng, rng() % (kMaxMiddle + 1)));
                for (std::size_t at = 0; at < middles.size(); at += lanes()) {
                    const int n = static_cast<int>(std::min(lanes(), middles.size() - at));
                    const char *text[kMaxMd5Lanes];
                    std::size_t size[kMaxMd5Lanes];
                    for (int l = 0; l < n; l++) {
                        text[l] = middles[at + l].data();
                        size[l] = middles[at + l].size();
                    }
                    std::uint32_t got[kMaxMd5Lanes];
                    hasher.fold(text, size, n, got);
                    for (int l = 0; l < n; l++, checked++)
                        ASSERT_EQ(got[l], reference(keys, k, middles[at + l]))
                            << "key " << slot + 1 << " of " << length << " bytes, component " << k
                            << ", middle of " << middles[at + l].size();
                }
            }
    EXPECT_GT(checked, 2000);
}

/* The MIDDLEs of a counter, as a run of /64s gives them: heads of every
 * length, counters that gain a digit inside a batch or end at 0xffff,
 * batches of every size up to the lanes, in texts whose counter crosses
 * a word, a block or the 511-byte cut (the key lengths), and between
 * them fold() on other MIDDLEs of the same lengths, which share the
 * columns. */
TEST_P(EveryWidth, CountedFoldGivesTheKeyedFold) {
    std::mt19937 rng(4160);
    const std::size_t lengths[] = {1,  9,   40,  41,  42,  43,  44,  53,  54,  55,  56, 57,
                                   58, 118, 119, 120, 121, 447, 480, 490, 494, 495, 498};
    const char *heads[] = {"0:0:0:", "2001:db8:5c00:", "ffff:ffff:ffff:", "a:bc:def:", "1:23:45:"};
    const int lane_total = static_cast<int>(lanes());
    const std::pair<unsigned, int> counters[] = {{0, lane_total},
                                                 {0x8, lane_total},
                                                 {0xf0, 3},
                                                 {0xfe0, lane_total},
                                                 {0xfff, 1},
                                                 {0x1000, 2},
                                                 {0x1234, lane_total},
                                                 {0x10000 - 5, 5},
                                                 {0xffe0, lane_total},
                                                 {0xfffa, 6},
                                                 {0x7f, lane_total - 1}};
    int checked = 0;
    for (const std::size_t length : lengths)
        for (const int k : {0, 2}) {
            CloakKeys keys;
            for (int i = 0; i < 3; i++)
                keys.key[i] = random_key(rng, i == (k + 1) % 3 ? length : 5 + rng() % 30);
            ComponentHasher hasher(keys, k, width());
            for (const char *head : heads)
                for (std::size_t c = 0; c < std::size(counters); c++) {
                    const auto [first, n] = counters[c];
                    std::uint32_t got[kMaxMd5Lanes];
                    hasher.fold_counted(head, std::strlen(head), first, n, got);
                    for (int l = 0; l < n; l++, checked++) {
                        char group[8];
                        std::snprintf(group, sizeof group, "%x", first + unsigned(l));
                        const std::string middle = head + std::string(group);
                        ASSERT_EQ(got[l], reference(keys, k, middle))
                            << "key " << (k + 1) % 3 + 1 << " of " << length << " bytes, " << middle
                            << " in lane " << l << " of " << n;
                    }
                    if (c % 2)
                        continue;
                    /* a batch of other MIDDLEs, half of the last one's length */
                    std::string other[kMaxMd5Lanes];
                    const char *text[kMaxMd5Lanes];
                    std::size_t size[kMaxMd5Lanes];
                    char last[8];
                    const std::size_t m =
                        std::strlen(head) +
                        static_cast<std::size_t>(std::snprintf(
                            last, sizeof last, "%x", first + static_cast<unsigned>(n) - 1));
                    for (int l = 0; l < lane_total; l++) {
                        other[l] = random_key(rng, l % 2 ? m : 1 + rng() % kMaxMiddle);
                        text[l] = other[l].data();
                        size[l] = other[l].size();
                    }
                    std::uint32_t mixed[kMaxMd5Lanes];
                    hasher.fold(text, size, lane_total, mixed);
                    for (int l = 0; l < lane_total; l++)
                        ASSERT_EQ(mixed[l], reference(keys, k, other[l])) << other[l];
                }
        }
    EXPECT_GT(checked, 5000);
}

/* The candidates' texts, written by hand, are what the module's "%x" and
 * "%d" write, for numbers and groups of every width. */
TEST(CandidateTexts, AreWhatTheFormatsWrite) {
    std::mt19937_64 rng(4291);
    for (int i = 0; i < 4000; i++) {
        std::uint64_t n = 0;
        for (int g = 0; g < 4; g++)
            n = n << 16 | (rng() & (0xffffull >> (4 * (rng() % 4))));
        char got[kCandidateTextSize], want[kCandidateTextSize];
        const std::size_t size = form_middle(CandidateForm::Network64, n, got);
        std::snprintf(want, sizeof want, "%x:%x:%x:%x", unsigned(n >> 48),
                      unsigned(n >> 32 & 0xffff), unsigned(n >> 16 & 0xffff), unsigned(n & 0xffff));
        ASSERT_STREQ(got, want);
        ASSERT_EQ(size, std::strlen(want));
        form_address(CandidateForm::Network64, n, got);
        ASSERT_EQ(std::string(got), std::string(want) + ":0:0:0:0");
        const std::uint32_t a = static_cast<std::uint32_t>(n);
        form_middle(CandidateForm::Address, a, got);
        std::snprintf(want, sizeof want, "%u.%u.%u.%u", a >> 24, a >> 16 & 0xff, a >> 8 & 0xff,
                      a & 0xff);
        ASSERT_STREQ(got, want);
    }
}

/* The candidates' texts and the component each form tests, as the module
 * cloaks them: the computed component of every form is the module's,
 * the candidates a full vector at a time. */
class EveryWidthWithModule : public ModuleTest, public ::testing::WithParamInterface<LaneWidth> {
  protected:
    void SetUp() override {
        if (!lane_width_supported(GetParam()))
            GTEST_SKIP() << "this processor (or build) cannot run " << lane_width_name(GetParam())
                         << " lanes";
        ModuleTest::SetUp();
    }
};

TEST_P(EveryWidthWithModule, ComponentsAreTheModulesForEveryForm) {
    const LaneWidth width = GetParam();
    std::mt19937 rng(64);
    for (const std::size_t length : {20, 63, 99}) {
        CloakKeys keys;
        for (std::string &key : keys.key)
            key = random_key(rng, length);
        install_keys(keys.key[0], keys.key[1], keys.key[2]);
        for (const CandidateForm form : kCandidateForms) {
            ComponentHasher hasher(keys, form_component(form), width);
            const int lanes = hasher.lanes();
            for (int i = 0; i < 200; i += lanes) {
                char middle[kMaxMd5Lanes][kCandidateTextSize];
                char address[kMaxMd5Lanes][kCandidateTextSize];
                const char *text[kMaxMd5Lanes];
                std::size_t size[kMaxMd5Lanes];
                for (int l = 0; l < lanes; l++) {
                    const std::uint64_t number = (std::uint64_t{rng()} << 32 | rng()) >>
                                                 (64 - form_bits(form)) >> (rng() % 3 * 4);
                    size[l] = form_middle(form, number, middle[l]);
                    form_address(form, number, address[l]);
                    text[l] = middle[l];
                }
                std::uint32_t computed[kMaxMd5Lanes], c[3];
                hasher.fold(text, size, lanes, computed);
                for (int l = 0; l < lanes; l++) {
                    ASSERT_TRUE(cloak_candidate(*host_, address[l], form_family(form), c))
                        << address[l];
                    ASSERT_EQ(computed[l], c[form_component(form)])
                        << address[l] << " as " << middle[l] << ", lane " << l;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, EveryWidth, ::testing::ValuesIn(kLaneWidths), width_name);
INSTANTIATE_TEST_SUITE_P(Widths, EveryWidthWithModule, ::testing::ValuesIn(kLaneWidths),
                         width_name);

/* For each form, a search of kWorthChecking candidates (numbers 0 up)
 * for the component the module gives candidate 77: on `workers`
 * workers, its matches. */
using Matches = std::vector<std::pair<std::uint64_t, std::uint32_t>>; /* index, value */

std::vector<Matches> search_every_form(minihost::Host &host, CandidateComponents &components,
                                       int workers) {
    std::vector<Matches> found;
    for (const CandidateForm form : kCandidateForms) {
        char address[kCandidateTextSize];
        form_address(form, 77, address);
        std::uint32_t c[3];
        EXPECT_TRUE(cloak_candidate(host, address, form_family(form), c)) << address;
        const std::vector<std::uint32_t> wanted = {c[form_component(form)]};
        CandidateSpace space;
        space.what = "candidates";
        space.size = kWorthChecking;
        space.form = form;
        space.number = [](std::uint64_t index) { return index; };
        space.wanted = [&wanted](std::uint64_t) -> const std::vector<std::uint32_t> & {
            return wanted;
        };
        std::vector<SearchMatch> matches;
        std::string error;
        EXPECT_TRUE(components.search(space, workers, &matches, &error)) << error;
        const bool has_77 = std::any_of(matches.begin(), matches.end(), [&](const SearchMatch &m) {
            return m.index == 77 && m.value == wanted[0];
        });
        EXPECT_TRUE(has_77) << address;
        Matches pairs;
        for (const SearchMatch &m : matches)
            pairs.emplace_back(m.index, m.value);
        found.push_back(std::move(pairs));
    }
    return found;
}

/* The check against the module, made within each form's first search:
 * passed with the keys the module has, failed (and said once) with any
 * other, and the matches are the module's either way. */
TEST_F(ModuleTest, ComputedComponentsAreUsedOnlyWithTheModulesKeys) {
    const std::string keys = cloak_test::keys_config("Ab3dEf6hIj9kLm2nOp5r", "Qr8sTu1vWx4yZa7bCd0e",
                                                     "Fg3hIj6kLm9nOp2qRs5t");
    ASSERT_TRUE(start(keys));
    for (const int workers : {1, 3}) {
        CandidateComponents same(*host_, config_->file(), "test");
        const auto expected = search_every_form(*host_, same, workers);
        for (const CandidateForm form : kCandidateForms)
            EXPECT_TRUE(same.computed(form)) << static_cast<int>(form) << ", -j " << workers;

        const cloak_test::ConfigText other(cloak_test::keys_config(
            "Zy3xWv6uTs9rQp2oNm5l", "Kj8iHg1fEd4cBa7zYx0w", "Vu3tSr6qPo9nMl2kJi5h"));
        testing::internal::CaptureStderr();
        CandidateComponents different(*host_, other.file(), "test");
        const auto got = search_every_form(*host_, different, workers);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, expected) << "-j " << workers;
        for (const CandidateForm form : kCandidateForms)
            EXPECT_FALSE(different.computed(form)) << static_cast<int>(form);
        /* said once a process, whatever the forms and key sets */
        if (workers == 1) {
            EXPECT_NE(said.find("cloakctl: test: warning: the module's cloaks are not the ones"),
                      std::string::npos)
                << said;
        }
        EXPECT_EQ(said.find("Zy3x"), std::string::npos);

        CandidateComponents none(*host_, nullptr, "test");
        EXPECT_EQ(search_every_form(*host_, none, workers), expected) << "-j " << workers;
        EXPECT_FALSE(none.computed(CandidateForm::Network16));
    }
}

/* A hint search whose runs of /64s end where batches do not: hints of
 * one /64, of fewer than a batch, ending at a /48's last /64, one whose
 * counters gain digits and one across a /48. The /64s at those edges are
 * found, each alone, at every worker count, computed. */
TEST_F(ModuleTest, HintSearchFindsTheSixtyFoursAtTheEdgesOfItsRuns) {
    ASSERT_TRUE(start(cloak_test::keys_config("Ab3dEf6hIj9kLm2nOp5r", "Qr8sTu1vWx4yZa7bCd0e",
                                              "Fg3hIj6kLm9nOp2qRs5t")));
    std::vector<Ipv6Hint> hints;
    for (const char *text : {"2001:db8:aa:fff0::/60", "2001:db8:ab:1234::/64",
                             "2001:db8:ac:ffe0::/59", "2001:db8:1::/50", "2001:db8:2:7ff8::/61",
                             "2001:db8:5:ffc0::/58", "2001:db8:5:1000::/53", "2001:db8:6::/47"}) {
        Ipv6Hint hint;
        std::string error;
        ASSERT_TRUE(parse_ipv6_hint(text, &hint, &error)) << text << ": " << error;
        hints.push_back(hint);
    }
    hints = distinct_hints(hints);
    /* each hint's first, second, last but one and last /64, and the
     * counters' new digits */
    std::vector<std::uint64_t> edges = {0x20010db800010010, 0x20010db80001000f, 0x20010db800010100,
                                        0x20010db800010fff, 0x20010db800011000, 0x20010db800013fff,
                                        0x20010db80006ffff, 0x20010db800070000};
    for (const Ipv6Hint &h : hints) {
        const std::uint64_t last =
            h.network + (std::uint64_t{1} << (64 - std::min(h.prefix, 64))) - 1;
        for (const std::uint64_t network : {h.network, h.network + 1, last - 1, last})
            if (network >= h.network && network <= last)
                edges.push_back(network);
    }
    using Networks = std::map<std::uint32_t, std::vector<std::uint64_t>>;
    Networks expected;
    for (const std::uint64_t network : edges) {
        char address[kCandidateTextSize];
        form_address(CandidateForm::Network64, network, address);
        std::uint32_t c[3];
        ASSERT_TRUE(cloak_candidate(*host_, address, 6, c)) << address;
        std::vector<std::uint64_t> &at = expected[c[2]];
        if (std::find(at.begin(), at.end(), network) == at.end())
            at.push_back(network);
    }
    std::vector<std::uint32_t> wanted;
    for (auto &[value, networks] : expected) {
        wanted.push_back(value);
        std::sort(networks.begin(), networks.end());
    }
    for (const int workers : {1, 3}) {
        CandidateComponents components(*host_, config_->file(), "test");
        ComponentMatches found;
        std::string error;
        ASSERT_TRUE(find_ipv6_networks(components, hints, wanted, workers, &found, &error))
            << error;
        EXPECT_TRUE(components.computed(CandidateForm::Network64));
        EXPECT_EQ(Networks(found.begin(), found.end()), expected) << "-j " << workers;
    }
}

} // namespace
