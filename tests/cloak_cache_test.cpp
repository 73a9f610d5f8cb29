/*
 * cloak_cache_test.cpp - the cache of recent cloaks `cloakctl redact` and
 * `rekey` keep: a hit is always the pair stored, never a neighbour's;
 * what does not fit a slot is not kept; a full set gives up its least
 * recently used slot; a shared cache is one cache for the processes
 * forked after it, whose hits are never torn by their stores; and a
 * redactor's output is the same with any cache.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "rewrite/cloak_cache.h"
#include "rewrite/redactor.h"

namespace {

using cloakctl::CloakCache;

std::string found(CloakCache &cache, std::string_view text) {
    std::string cloak = "kept:";
    if (!cache.find(text, &cloak))
        return cloak == "kept:" ? "(none)" : "miss, but *out changed to " + cloak;
    return cloak.substr(5);
}

TEST(CloakCache, HitsAreThePairStored) {
    CloakCache cache(1 << 12);
    /* texts that differ in one byte, in their length only, or not at all
     * but for a trailing NUL */
    const std::vector<std::string> texts = {"a192.0.2.1",
                                            "a192.0.2.10",
                                            "a192.0.2.2",
                                            "a192.0.2.1/24",
                                            std::string("a192.0.2.1\0", 11),
                                            "h",
                                            ""};
    for (std::size_t i = 0; i < texts.size(); i++)
        cache.store(texts[i], "cloak " + std::to_string(i));
    for (std::size_t i = 0; i < texts.size(); i++)
        EXPECT_EQ(found(cache, texts[i]), "cloak " + std::to_string(i)) << i;
    EXPECT_EQ(found(cache, "a192.0.2.3"), "(none)");

    cache.store("a198.51.100.7", ""); /* the module gave no cloak */
    EXPECT_EQ(found(cache, "a198.51.100.7"), "");
}

TEST(CloakCache, APairLongerThanASlotIsNotKept) {
    CloakCache cache(64);
    const std::string text(40, 'h');
    const std::string fits(CloakCache::kEntryBytes - text.size(), 'c');
    cache.store(text, fits);
    EXPECT_EQ(found(cache, text), fits);

    const std::string longer = "h" + text;
    cache.store(longer, fits);
    EXPECT_EQ(found(cache, longer), "(none)");
    EXPECT_EQ(found(cache, text), fits);
}

TEST(CloakCache, AFullSetGivesUpItsLeastRecentlyUsed) {
    CloakCache cache(CloakCache::kWays); /* one set */
    for (std::size_t i = 0; i < CloakCache::kWays; i++)
        cache.store("t" + std::to_string(i), "c" + std::to_string(i));
    EXPECT_EQ(found(cache, "t0"), "c0"); /* t1 is now the oldest */
    cache.store("new", "cn");
    EXPECT_EQ(found(cache, "t1"), "(none)");
    EXPECT_EQ(found(cache, "t0"), "c0");
    EXPECT_EQ(found(cache, "new"), "cn");
    for (std::size_t i = 2; i < CloakCache::kWays; i++)
        EXPECT_EQ(found(cache, "t" + std::to_string(i)), "c" + std::to_string(i));
}

TEST(CloakCache, OffKeepsNothing) {
    CloakCache cache(0);
    cache.store("a192.0.2.1", "x");
    EXPECT_EQ(found(cache, "a192.0.2.1"), "(none)");
}

TEST(CloakCache, ASharedCacheIsOneForTheProcessesForkedAfterIt) {
    for (const auto memory : {cloakctl::CacheMemory::Shared, cloakctl::CacheMemory::Private}) {
        const bool shared = memory == cloakctl::CacheMemory::Shared;
        CloakCache cache(64, memory);
        cache.store("from the parent", "p");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            cache.store("from the child", "c");
            _exit(found(cache, "from the parent") == "p" ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shared;
        EXPECT_EQ(found(cache, "from the child"), shared ? "c" : "(none)");
    }
}

/* The cloak every process stores for text t: its length and bytes both
 * follow from t, so a hit torn between two stores shows. */
std::string cloak_for(unsigned t) {
    return std::string(1 + t % 60, static_cast<char>('a' + t % 26)) + std::to_string(t);
}

/* Processes storing and finding texts of one small cache at once: every
 * hit is the whole cloak stored for its text. */
TEST(CloakCache, SharedHitsAreNeverTornByOtherStores) {
    constexpr int kProcesses = 4;
    constexpr unsigned kTexts = 200, kRounds = 40000;
    CloakCache cache(16, cloakctl::CacheMemory::Shared); /* 4 sets: stores collide */
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; p++) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::mt19937 rng(static_cast<unsigned>(p));
            std::string out;
            int bad = 0;
            for (unsigned i = 0; i < kRounds; i++) {
                const unsigned t = rng() % kTexts;
                const std::string text = "t" + std::to_string(t);
                out.assign("x");
                if (cache.find(text, &out)) {
                    bad += out != "x" + cloak_for(t);
                } else {
                    bad += out != "x";
                    cache.store(text, cloak_for(t));
                }
            }
            _exit(bad == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a torn or wrong hit";
    }
    /* every slot is left whole */
    for (unsigned t = 0; t < kTexts; t++) {
        const std::string got = found(cache, "t" + std::to_string(t));
        EXPECT_TRUE(got == "(none)" || got == cloak_for(t)) << t << ": " << got;
    }
}

/* A cloak that shows its text, so that a wrong hit shows in the output. */
const char *reversed(void *context, const char *host, const char *) {
    auto *buffer = static_cast<std::string *>(context);
    buffer->assign(host);
    buffer->assign(buffer->rbegin(), buffer->rend());
    buffer->append(".IP");
    return buffer->c_str();
}

TEST(CloakCache, ARedactorGivesTheSameOutputWithAnyCache) {
    std::mt19937 rng(7);
    std::string log;
    char line[160];
    for (int i = 0; i < 20000; i++) {
        const unsigned a = rng() % 3000, b = rng() % 5;
        std::snprintf(line, sizeof line,
                      "connect 10.%u.%u.%u 2001:db8::%x:%x nick!user@h%u.example.net %u.0.0.0/%u\n",
                      a >> 8, a & 255, b, a, b, a % 700, a % 200 + 1, 8 + b);
        log += line;
    }
    std::string expected;
    for (const std::size_t slots : {0, 4, 64, 4096, 131072}) {
        std::string context, out;
        cloakctl::Redactor redactor(reversed, &context, true, "net", slots);
        redactor.feed(log, &out);
        redactor.finish(&out);
        if (slots == 0)
            expected = out;
        else
            EXPECT_EQ(out, expected) << slots << " slots";
    }
    EXPECT_EQ(expected.find("connect 10."), std::string::npos) << expected.substr(0, 200);
}

/* A redactor looks found texts up a few at a time, after more of the
 * input: fed a line at a time (fewer texts a feed than it holds), the
 * whole log at once or in random pieces, the output is the same. */
TEST(CloakCache, ARedactorGivesTheSameOutputHoweverItIsFed) {
    std::mt19937 rng(11);
    std::vector<std::string> lines;
    char line[160];
    for (int i = 0; i < 3000; i++) {
        const unsigned a = rng() % 500, b = rng() % 5;
        std::snprintf(line, sizeof line, "%s 10.%u.%u.%u %s2001:db8::%x nick!u@h%u.example.net%s\n",
                      b ? "x" : "", a >> 8, a & 255, b, b == 2 ? "and " : "", a, a % 90,
                      b == 3 ? " 10.0.0.1/8" : "");
        lines.emplace_back(line);
    }
    std::string context, by_line;
    {
        cloakctl::Redactor redactor(reversed, &context, true, "net", 64);
        for (const std::string &l : lines)
            redactor.feed(l, &by_line);
        redactor.finish(&by_line);
    }
    std::string log;
    for (const std::string &l : lines)
        log += l;
    for (const bool pieces : {false, true}) {
        cloakctl::Redactor redactor(reversed, &context, true, "net", 64);
        std::string out;
        for (std::size_t at = 0; at < log.size();) {
            const std::size_t n = pieces ? 1 + rng() % 300 : log.size();
            redactor.feed(std::string_view(log).substr(at, n), &out);
            at += n;
        }
        redactor.finish(&out);
        EXPECT_EQ(out, by_line) << (pieces ? "in pieces" : "at once");
    }
    EXPECT_EQ(by_line.find(" 10."), std::string::npos) << by_line.substr(0, 200);
}

} // namespace
