/*
 * host_results_test.cpp - the module under a host whose ircsnprintf,
 * strlcpy and strlcat write exactly what they must but return values the
 * module is not promised: every cloak and key checksum still matches its
 * known answer.
 *
 * This executable defines the three operations itself and exports them
 * (ENABLE_EXPORTS), so the module, which resolves them when it is dlopened,
 * binds to these definitions ahead of libminihost's; the call counters
 * show that it does. Each operation writes its standard output and then
 * returns what the selected mode picks.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "known_answers.h"
#include "module_fixture.h"

namespace {

/* What the operations answer: the formatted count or copied length they
 * computed, the destination and its size are there to choose from. */
struct ResultMode {
    const char *name; /* what they return, as a test name */
    int (*format_result)(char *dst, size_t size, int count);
    size_t (*copy_result)(char *dst, size_t size, size_t length);
};

/* The first is what vsnprintf and the BSD functions return; the rest are
 * what a host is free to return, since no result is promised. */
const ResultMode kModes[] = {
    {"Count", [](char *, size_t, int n) { return n; }, [](char *, size_t, size_t n) { return n; }},
    {"Zero", [](char *, size_t, int) { return 0; },
     [](char *, size_t, size_t) { return size_t{0}; }},
    {"One", [](char *, size_t, int) { return 1; },
     [](char *, size_t, size_t) { return size_t{1}; }},
    {"MinusOne", [](char *, size_t, int) { return -1; },
     [](char *, size_t, size_t) { return SIZE_MAX; }},
    {"Huge", [](char *, size_t, int) { return INT_MAX; },
     [](char *, size_t, size_t) { return SIZE_MAX / 2; }},
    {"BufferFull", [](char *, size_t size, int) { return size ? static_cast<int>(size - 1) : 0; },
     [](char *, size_t size, size_t) { return size ? size - 1 : 0; }},
    {"DestinationPointer",
     [](char *dst, size_t, int) { return static_cast<int>(reinterpret_cast<intptr_t>(dst)); },
     [](char *dst, size_t, size_t) { return reinterpret_cast<size_t>(dst); }},
};

const ResultMode *current_mode = &kModes[0];

std::ostream &operator<<(std::ostream &os, const ResultMode &m) {
    return os << m.name;
}

struct CallCounts {
    long ircsnprintf = 0, strlcpy = 0, strlcat = 0;
};
CallCounts calls;

} // namespace

extern "C" {

int ircsnprintf(char *buf, size_t size, const char *format, ...) noexcept {
    calls.ircsnprintf++;
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf, size, format, ap);
    va_end(ap);
    return current_mode->format_result(buf, size, n);
}

size_t strlcpy(char *dst, const char *src, size_t size) noexcept {
    calls.strlcpy++;
    const size_t len = std::strlen(src);
    if (size) {
        const size_t n = len < size - 1 ? len : size - 1;
        std::memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return current_mode->copy_result(dst, size, len);
}

size_t strlcat(char *dst, const char *src, size_t size) noexcept {
    calls.strlcat++;
    const size_t dlen = strnlen(dst, size);
    const size_t len = std::strlen(src);
    if (dlen < size) {
        const size_t n = len < size - dlen - 1 ? len : size - dlen - 1;
        std::memcpy(dst + dlen, src, n);
        dst[dlen + n] = '\0';
    }
    return current_mode->copy_result(dst, size, dlen + len);
}

} // extern "C"

namespace cloak_test {
namespace {

class UnpromisedResults : public ModuleTest, public ::testing::WithParamInterface<ResultMode> {
  protected:
    void SetUp() override {
        current_mode = &GetParam();
        calls = {};
        ModuleTest::SetUp();
    }
    void TearDown() override {
        ModuleTest::TearDown();
        current_mode = &kModes[0];
    }
};

/* Each vector in a module that has just been given its keys, as the
 * known-answer test does, within one loaded module: installing keys
 * replaces all three, and IP-only mode, which cannot be turned off, comes
 * last. */
TEST_P(UnpromisedResults, CloaksMatchTheKnownAnswers) {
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
        }
    }
    /* the module called these definitions, not the host library's (it
     * formats a host-name cloak's tail with the rest, and appends nothing) */
    EXPECT_GT(calls.ircsnprintf, 0);
    EXPECT_GT(calls.strlcpy, 0);
}

TEST_P(UnpromisedResults, KeyChecksumsMatchTheKnownAnswers) {
    for (const ChecksumVector &v : kChecksumVectors) {
        install_keys(v.k1, v.k2, v.k3);
        EXPECT_STREQ(host_->key_checksum(), v.expected) << v;
    }
    EXPECT_GT(calls.ircsnprintf, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, UnpromisedResults, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ResultMode> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace cloak_test
