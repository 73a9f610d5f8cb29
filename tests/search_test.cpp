/*
 * search_test.cpp - the pieces of cloakctl's searches that need no module:
 * a search run on workers, reading cloaks back, finding them
 * in a line,
 * IPv6 hints, and the progress line.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "address/cloak_form.h"
#include "cli/progress_meter.h"
#include "input/two_pass_input.h"
#include "rewrite/cloak_token.h"
#include "search/candidate_search.h"
#include "search/cloak_set.h"
#include "search/ipv6_hint_search.h"
#include "workers/worker_count.h"

namespace {

using namespace cloakctl;

/* A probe whose matches are scattered and whose values tell them apart. */
bool scattered(std::uint64_t index, std::uint32_t *value) {
    // The product wraps modulo 2^64, which is well defined for unsigned integers. It depends on
    // the index alone, so the plain loop in the test and a worker in another process get the same
    // answer for the same index.
    const std::uint64_t h = index * 0x9E3779B97F4A7C15ull;
    // Keeps an index only when the top six bits of the product are zero, about one in 64. Index 0
    // gives product 0, so it is a match with value 0.
    if (h >> 58 != 0)
        return false;
    *value = static_cast<std::uint32_t>(h >> 20);
    // A rejected index returns before the value is written, so callers may read it only after
    // true.
    return true;
}

TEST(CandidateSearch, SameMatchesInOrderForAnyWorkerCount) {
    SearchSpace space{"numbers", 100003, each_candidate(scattered)};
    std::vector<SearchMatch> expected;
    for (std::uint64_t i = 0; i < space.size; i++) {
        std::uint32_t v;
        if (scattered(i, &v))
            expected.push_back({i, v});
    }
    ASSERT_GT(expected.size(), 100u);
    for (const int workers : {1, 2, 3, 8, 200}) {
        std::vector<SearchMatch> got;
        std::string error;
        ASSERT_TRUE(run_search(space, workers, &got, &error)) << workers << ": " << error;
        ASSERT_EQ(got.size(), expected.size()) << workers;
        for (std::size_t k = 0; k < got.size(); k++) {
            EXPECT_EQ(got[k].index, expected[k].index) << workers;
            EXPECT_EQ(got[k].value, expected[k].value) << workers;
        }
    }
}

TEST(CandidateSearch, NamesAWorkerThatDiedAndGivesNoMatches) {
    // Taken before the search starts, so the probe can tell a worker from the test process by its
    // pid.
    const pid_t parent = getpid();
    SearchSpace space{"numbers", 40000,
                      each_candidate([parent](std::uint64_t index, std::uint32_t *value) {
                          // Indexes run from 0, so 39999 is the last of the 40000 candidates. The
                          // pid check keeps the signal from killing the test process should the
                          // probe ever run there.
                          if (index == 39999 && getpid() != parent)
                              raise(SIGKILL);
                          *value = 1;
                          // Every candidate that returns is a match, so there are matches to hand
                          // over by the time the worker dies, and the check that got is empty
                          // means something.
                          return true;
                      })};
    std::vector<SearchMatch> got;
    std::string error;
    EXPECT_FALSE(run_search(space, 4, &got, &error));
    EXPECT_TRUE(got.empty());
    /* the range of the last candidates goes to whichever worker is free */
    EXPECT_TRUE(error.rfind("the search of numbers failed: worker ", 0) == 0) << error;
    // The worker's number and pid change from run to run, so the message is checked in pieces
    // around them.
    EXPECT_NE(error.find(" (pid "), std::string::npos) << error;
    EXPECT_NE(error.find(") was killed by signal 9 (Killed)"), std::string::npos) << error;
    EXPECT_EQ(error.find("; "), std::string::npos) << error;
}

TEST(CandidateSearch, ReadsWorkerCounts) {
    struct Case {
        const char *text;
        int workers; /* 0: refused */
    } cases[] = {{"1", 1}, {"8", 8},  {"1024", 1024}, {"0", 0},  {"1025", 0}, {"-1", 0},
                 {"", 0},  {"4x", 0}, {"99999", 0},   {"+4", 0}, {" 4", 0}};
    for (const Case &c : cases) {
        int workers = 0;
        // The rows for 1024 and 1025 sit on either side of kMaxWorkers, so changing that limit
        // means changing them too.
        EXPECT_EQ(parse_workers(c.text, kMaxWorkers, &workers), c.workers != 0) << c.text;
        if (c.workers) {
            EXPECT_EQ(workers, c.workers) << c.text;
        }
    }
    // The count depends on the machine running the test, so only its lower bound can be checked.
    EXPECT_GE(usable_cpus(), 1);
}

TEST(CloakForm, ReadsAddressCloaksAndMasks) {
    struct Case {
        const char *text;
        int family; /* 0: not an address cloak */
        // The digits of the components that are not '*': "23" for *.BFFAEB83.D610A608.IP. This
        // keeps a given zero, as in *.*.0.IP, apart from a star, whose expected value is also
        // written as 0.
        const char *given;
        std::uint32_t c1, c2, c3;
    } cases[] = {
        {"214E3F6A.BFFAEB83.D610A608.IP", 4, "123", 0x214E3F6A, 0xBFFAEB83, 0xD610A608},
        {"*.BFFAEB83.D610A608.IP", 4, "23", 0, 0xBFFAEB83, 0xD610A608},
        {"*.*.0.IP", 4, "3", 0, 0, 0},
        {"*.*.*.IP", 4, "", 0, 0, 0},
        {"a.*.c.ip", 4, "13", 0xa, 0, 0xc},
        {"B6089985:19474E2D:9F5DC90B:IP", 6, "123", 0xB6089985, 0x19474E2D, 0x9F5DC90B},
        {"*:*:FFFFFFFF:IP", 6, "3", 0, 0, 0xFFFFFFFF},
        {"1.2.3.IP.", 0, "", 0, 0, 0},
        {"1.2.IP", 0, "", 0, 0, 0},
        {"1.2.3.4.IP", 0, "", 0, 0, 0},
        {"1:2.3.IP", 0, "", 0, 0, 0},
        {"01.2.3.IP", 0, "", 0, 0, 0},
        {"123456789.2.3.IP", 0, "", 0, 0, 0},
        {"*1.2.3.IP", 0, "", 0, 0, 0},
        {"G.2.3.IP", 0, "", 0, 0, 0},
        {".2.3.IP", 0, "", 0, 0, 0},
        {"192.0.2.1", 0, "", 0, 0, 0},
        {"IP", 0, "", 0, 0, 0},
    };
    for (const Case &c : cases) {
        IpCloak got;
        ASSERT_EQ(parse_ip_cloak(c.text, &got), c.family != 0) << c.text;
        // For a refused text only the refusal is tested, not what is left in got.
        if (!c.family)
            continue;
        EXPECT_EQ(got.family, c.family) << c.text;
        const std::uint32_t want[3] = {c.c1, c.c2, c.c3};
        for (int k = 0; k < 3; k++) {
            // Component k is looked up as the digit k + 1: with "23", k = 0 looks for '1', finds
            // none, and so expects a star.
            const bool given =
                std::string(c.given).find(static_cast<char>('1' + k)) != std::string::npos;
            EXPECT_EQ(got.given[k], given) << c.text << " component " << k + 1;
            if (given) {
                EXPECT_EQ(got.component[k], want[k]) << c.text << " component " << k + 1;
            }
        }
    }
}

// The prefix and the hex digits match in either case. The dash is required, and at least one hex
// digit must follow it: a star, a dot or "xyz" in that place is refused.
TEST(CloakForm, TellsHostNameCloaksByTheirPrefix) {
    EXPECT_TRUE(is_host_name_cloak("hidden-B0E590E5.example.net", "hidden"));
    EXPECT_TRUE(is_host_name_cloak("HIDDEN-b0e590e5", "hidden"));
    EXPECT_FALSE(is_host_name_cloak("hidden-B0E590E5.example.net", "cloaked"));
    EXPECT_FALSE(is_host_name_cloak("hidden-*.example.net", "hidden"));
    EXPECT_FALSE(is_host_name_cloak("hidden-.example.net", "hidden"));
    EXPECT_FALSE(is_host_name_cloak("hidden-xyz.example.net", "hidden"));
    EXPECT_FALSE(is_host_name_cloak("hiddenB0E5.example.net", "hidden"));
}

/* The scanner's calls written back: tokens in [brackets], passed bytes as
 * they are. */
class TokenTrace final : public TokenSink {
  public:
    void pass(std::string_view bytes) override { text.append(bytes); }
    void token(std::string_view t) override { text += "[" + std::string(t) + "]"; }
    std::string text;
};

std::string traced(std::string_view input, std::size_t piece) {
    CloakTokenScanner scanner;
    TokenTrace trace;
    // The last piece may be shorter, since substr stops at the end of the input. A piece of 0
    // would never advance, so callers must pass at least 1.
    for (std::size_t at = 0; at < input.size(); at += piece)
        scanner.feed(input.substr(at, piece), trace);
    // A run that touches the end of the input has no following byte to close it, so only finish
    // can settle that it is a token, as with the 63 B's in the table below.
    scanner.finish(trace);
    return trace.text;
}

TEST(CloakToken, IsAWholeRunOfTokenBytesWhereverItStands) {
    const std::string long_run(70, 'A');
    struct Case {
        // Strings rather than char pointers, so that the row with a NUL byte keeps its full
        // length: 3 bytes in, 7 bytes out with the brackets.
        std::string input, want;
    } cases[] = {
        {"*!*@A.B.C.IP", "[*]![*]@[A.B.C.IP]"},
        {"#chan *!*@*.B.C.IP setter 1700000000\r\n",
         "#[chan] [*]![*]@[*.B.C.IP] [setter] [1700000000]\r\n"},
        {"ban user { mask \"*@*.*.C.IP\"; };", "[ban] [user] { [mask] \"[*]@[*.*.C.IP]\"; };"},
        {"{\"mask\":\"*:*:C3:IP\"}", "{\"[mask]\"[:]\"[*:*:C3:IP]\"}"},
        {"xA.B.C.IP-1 A.B.C.IP.", "[xA.B.C.IP-1] [A.B.C.IP.]"},
        {"\xc3\xa9"
         "A.B.C.IP\xff",
         "\xc3\xa9"
         "[A.B.C.IP]\xff"},
        {std::string("a\0b", 3), std::string("[a]\0[b]", 7)},
        {long_run + " A", long_run + " [A]"},
        {std::string(63, 'B'), "[" + std::string(63, 'B') + "]"},
        {std::string(64, 'B'), std::string(64, 'B')},
        {"", ""},
    };
    // Pieces of 1 cut every longer token apart, while 4096 takes each input whole. The result must
    // not depend on where the cuts fall, including for the runs of 63 bytes (a token) and 64
    // (passed on).
    for (const Case &c : cases)
        for (const std::size_t piece :
             {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}}) {
            EXPECT_EQ(traced(c.input, piece), c.want) << c.input << " in pieces of " << piece;
        }
}

/* A ban added or cut between the passes (or during the second) would be
 * lost without a word: the read that would miss it fails instead. */
TEST(TwoPassInput, FailsIfTheFileChangedBetweenPasses) {
    for (const bool during_second : {false, true}) {
        std::FILE *file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        const int fd = fileno(file);
        ASSERT_EQ(write(fd, "first\n", 6), 6);
        ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
        /* a time stamp that the write below cannot share */
        const struct timespec past[2] = {{1, 0}, {1, 0}};
        ASSERT_EQ(futimens(fd, past), 0);
        TwoPassInput in;
        std::string error;
        ASSERT_TRUE(in.open_fd(fd, &error)) << error;
        const auto pass = [&in, &error](ssize_t *last) {
            std::string got;
            char buf[4];
            while ((*last = in.read(buf, sizeof buf, &error)) > 0)
                got.append(buf, static_cast<std::size_t>(*last));
            return got;
        };
        ssize_t last = 0;
        EXPECT_EQ(pass(&last), "first\n");
        EXPECT_EQ(last, 0) << error;
        if (!during_second) {
            ASSERT_EQ(pwrite(fd, "added *.*.C.IP\n", 15, 6), 15);
        }
        in.rewind();
        char buf[4];
        if (during_second) {
            EXPECT_EQ(in.read(buf, sizeof buf, &error), 4) << error;
            ASSERT_EQ(pwrite(fd, "added *.*.C.IP\n", 15, 6), 15);
        }
        pass(&last);
        EXPECT_EQ(last, -1) << (during_second ? "during" : "before") << " the second pass";
        EXPECT_EQ(error, "it changed during the run (its size or modification time)");
        std::fclose(file);
    }
}

TEST(TwoPassInput, ReadsAFileThatDidNotChangeTwice) {
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const int fd = fileno(file);
    ASSERT_EQ(write(fd, "skipped\nfirst\n", 14), 14);
    ASSERT_EQ(lseek(fd, 8, SEEK_SET), 8);
    TwoPassInput in;
    std::string error;
    ASSERT_TRUE(in.open_fd(fd, &error)) << error;
    for (int k = 0; k < 2; k++) {
        std::string got;
        char buf[4];
        ssize_t n;
        while ((n = in.read(buf, sizeof buf, &error)) > 0)
            got.append(buf, static_cast<std::size_t>(n));
        EXPECT_EQ(n, 0) << error;
        EXPECT_EQ(got, "first\n") << "pass " << k + 1;
        in.rewind();
    }
    std::fclose(file);
}

TEST(CloakSet, HoldsEachCloakOnceWhateverItsCase) {
    CloakSet set;
    IpCloak upper, lower, mask;
    ASSERT_TRUE(parse_ip_cloak("A.B.C.IP", &upper));
    ASSERT_TRUE(parse_ip_cloak("a.b.c.ip", &lower));
    ASSERT_TRUE(parse_ip_cloak("*.B.C.IP", &mask));
    // Odd k adds the upper-case spelling and even k the lower-case one, 100000 times each; all of
    // them must come down to one entry.
    for (int k = 0; k < 200000; k++)
        set.add(k % 2 ? upper : lower);
    set.add(mask);
    set.seal();
    ASSERT_EQ(set.cloaks().size(), 2u);
    EXPECT_NE(set.find(upper), CloakSet::npos);
    EXPECT_EQ(set.find(upper), set.find(lower));
    EXPECT_NE(set.find(mask), set.find(upper));
    IpCloak other;
    // Lookup is by equality, stars included: *.*.C.IP is not found although both held cloaks would
    // fit it as a mask.
    ASSERT_TRUE(parse_ip_cloak("*.*.C.IP", &other));
    EXPECT_EQ(set.find(other), CloakSet::npos);
}

/* Many distinct cloaks and repeats of them, in an order that makes the
 * set fold and grow several times: each cloak once, sorted, and found. */
TEST(CloakSet, HoldsManyCloaksOnceThroughItsFoldsAndGrowth) {
    std::mt19937 rng(2024);
    std::vector<IpCloak> distinct(150000);
    for (std::size_t i = 0; i < distinct.size(); i++) {
        IpCloak &c = distinct[i];
        c.family = i % 5 ? 4 : 6;
        for (int k = 0; k < 3; k++) {
            c.given[k] = k == 2 || rng() % 2;
            c.component[k] = c.given[k] ? static_cast<std::uint32_t>(i * 2654435761u + k) : 0;
        }
    }
    CloakSet set;
    for (std::size_t i = 0; i < 3 * distinct.size(); i++)
        set.add(distinct[i < distinct.size() ? i : rng() % distinct.size()]);
    set.seal();
    std::vector<IpCloak> want = distinct;
    const auto key = [](const IpCloak &c) {
        return std::tie(c.family, c.given[0], c.given[1], c.given[2], c.component[0],
                        c.component[1], c.component[2]);
    };
    std::sort(want.begin(), want.end(),
              [&](const IpCloak &a, const IpCloak &b) { return key(a) < key(b); });
    want.erase(std::unique(want.begin(), want.end(),
                           [&](const IpCloak &a, const IpCloak &b) { return key(a) == key(b); }),
               want.end());
    ASSERT_EQ(set.cloaks().size(), want.size());
    for (std::size_t i = 0; i < want.size(); i++) {
        ASSERT_EQ(key(set.cloaks()[i]), key(want[i])) << i;
        ASSERT_EQ(set.find(want[i]), i);
    }
}

TEST(Ipv6Hints, AreIpv6NetworksOfThirtyTwoBitsOrLonger) {
    Ipv6Hint hint;
    std::string error;
    // The network is the upper 64 bits with everything past the prefix cleared: /56 keeps three
    // groups and the top byte of 12ff, which leaves 1200.
    ASSERT_TRUE(parse_ipv6_hint("2001:db8:abcd:12ff::1/56", &hint, &error)) << error;
    EXPECT_EQ(hint.network, 0x20010db8abcd1200ull);
    EXPECT_EQ(hint.prefix, 56);
    // Without a prefix the hint is a single address, /128, yet the network still holds only the
    // upper 64 bits, so the final ::1 does not appear in it.
    ASSERT_TRUE(parse_ipv6_hint("2001:db8:abcd:12::1", &hint, &error)) << error;
    EXPECT_EQ(hint.network, 0x20010db8abcd0012ull);
    EXPECT_EQ(hint.prefix, 128);
    EXPECT_FALSE(parse_ipv6_hint("2001:db8::/31", &hint, &error));
    EXPECT_EQ(error, "/31 is wider than /32, the widest network searched");
    EXPECT_FALSE(parse_ipv6_hint("192.0.2.0/24", &hint, &error));
    EXPECT_EQ(error, "\"192.0.2.0\" is not an IPv6 network");
    EXPECT_FALSE(parse_ipv6_hint("2001:db8::/x", &hint, &error));
}

TEST(Ipv6Hints, CoverEachSixtyFourOnce) {
    const auto hint = [](const char *text) {
        Ipv6Hint h;
        std::string error;
        EXPECT_TRUE(parse_ipv6_hint(text, &h, &error)) << text << ": " << error;
        return h;
    };
    // The /56 and the single address 2001:db8:1:5::9 both lie inside 2001:db8:1::/48, which is
    // itself given twice. Three networks remain, in ascending order whatever the order given.
    const std::vector<Ipv6Hint> kept =
        distinct_hints({hint("2001:db8:1::/56"), hint("2001:db8:1::/48"), hint("2001:db8:1:5::9"),
                        hint("2001:db8::/48"), hint("2001:db8:1::/48"), hint("2001:db9::/64")});
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].network, 0x20010db800000000ull);
    EXPECT_EQ(kept[1].network, 0x20010db800010000ull);
    EXPECT_EQ(kept[1].prefix, 48);
    EXPECT_EQ(kept[2].network, 0x20010db900000000ull);
    // A /48 holds 2^16 = 65536 networks of /64, so two of them and a single /64 make 131073
    // candidates.
    EXPECT_EQ(hint_candidates(kept), 65536u * 2 + 1);
}

/* The meter's own clock and stream, read back as text. */
class MeterTest : public ::testing::Test {
  protected:
    void SetUp() override { stream_ = std::tmpfile(); }
    void TearDown() override { std::fclose(stream_); }

    std::string drawn() {
        std::fflush(stream_);
        std::rewind(stream_);
        std::string text;
        // An int, because EOF has to stay distinct from every byte value.
        int ch;
        while ((ch = std::fgetc(stream_)) != EOF)
            text += static_cast<char>(ch);
        return text;
    }

    std::FILE *stream_ = nullptr;
    // Advanced by hand in the tests; the meters read it through a lambda that captures the
    // fixture, so each change is seen at the next call.
    double now_ = 100;
};

TEST_F(MeterTest, StaysSilentForAShortSearch) {
    {
        ProgressMeter meter("/16 networks", 65536, stream_, ProgressMeter::Style::InPlace,
                            [this] { return now_; });
        now_ += 0.9;
        meter.update(60000);
        now_ += 0.05;
        meter.update(65536);
    }
    EXPECT_EQ(drawn(), "");
}

TEST_F(MeterTest, StaysSilentOffATerminalForASearchOfSeconds) {
    {
        ProgressMeter meter("/64 networks", 1000, stream_, ProgressMeter::Style::Lines,
                            [this] { return now_; });
        now_ += 5;
        meter.update(500);
        now_ += 4.9;
        meter.update(1000);
    }
    EXPECT_EQ(drawn(), "");
}

/* A log gets whole lines, one every ten seconds or so, however often the
 * search reports, and the last when the search is done. */
TEST_F(MeterTest, WritesALineEveryTenSecondsOffATerminal) {
    {
        ProgressMeter meter("/64 networks", 6000, stream_, ProgressMeter::Style::Lines,
                            [this] { return now_; });
        for (int step = 1; step <= 24; step++) {
            now_ += 1;
            meter.update(250 * static_cast<std::uint64_t>(step));
        }
    }
    EXPECT_EQ(drawn(), "cloakctl: searching /64 networks: 2500/6000 (41%), 250/s, 14s left\n"
                       "cloakctl: searching /64 networks: 5000/6000 (83%), 250/s, 4s left\n"
                       "cloakctl: searching /64 networks: 6000/6000 (100%), 250/s, done in 24s\n");
}

/* --progress: a first line after a second, and a last line even for a
 * search too short for any other. */
TEST_F(MeterTest, WritesEverySearchsLastLineWhenAskedTo) {
    {
        ProgressMeter meter("/24 networks", 256, stream_, ProgressMeter::Style::AllLines,
                            [this] { return now_; });
        now_ += 0.5;
        meter.update(256);
    }
    {
        ProgressMeter meter("/64 networks", 3000, stream_, ProgressMeter::Style::AllLines,
                            [this] { return now_; });
        now_ += 1;
        meter.update(1000);
        now_ += 2;
        meter.update(3000);
    }
    EXPECT_EQ(drawn(), "cloakctl: searching /24 networks: 256/256 (100%), 512/s, done in 1s\n"
                       "cloakctl: searching /64 networks: 1000/3000 (33%), 1000/s, 2s left\n"
                       "cloakctl: searching /64 networks: 3000/3000 (100%), 1000/s, done in 3s\n");
}

TEST_F(MeterTest, ShowsRateAndTimeLeftAfterASecond) {
    {
        ProgressMeter meter("/64 networks", 4000, stream_, ProgressMeter::Style::InPlace,
                            [this] { return now_; });
        now_ += 2;
        meter.update(1000);
        now_ += 0.1; /* too soon to redraw */
        meter.update(1100);
        now_ += 1.9;
        meter.update(2000);
        now_ += 4;
        meter.update(4000);
    }
    EXPECT_EQ(drawn(), "\rcloakctl: searching /64 networks: 1000/4000 (25%), 500/s, 6s left"
                       "\rcloakctl: searching /64 networks: 2000/4000 (50%), 500/s, 4s left"
                       "\rcloakctl: searching /64 networks: 4000/4000 (100%), 500/s, 0s left"
                       "\rcloakctl: searching /64 networks: 4000/4000 (100%), 500/s, done in 8s\n");
}

} // namespace
