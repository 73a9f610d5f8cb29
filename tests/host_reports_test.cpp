/*
 * host_reports_test.cpp - what the host records of a report, and that it
 * stays bounded and safe: the raw format and arguments of config_error, the
 * error limit of the test phase, and allocation failures inside the C entry
 * points the module calls, which must neither throw into the module nor
 * pass silently.
 *
 * Memory runs out for real: in a child process whose address space is
 * capped below what it already uses (sanitized builds reserve theirs up
 * front and skip these).
 */
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "module_fixture.h"

namespace {

using minihost::Report;

/* Valgrind's allocator serves the process from its own reservation, so a
 * cap on the address space does not make an allocation fail there. */
bool under_valgrind() {
    const char *preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "vgpreload");
}

/* No new mapping succeeds after this: what the process holds, it keeps. */
void cap_address_space() {
    struct rlimit limit = {0, 0};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = 1 << 20;
    setrlimit(RLIMIT_AS, &limit);
}

static_assert(noexcept(config_error("x")));
static_assert(noexcept(do_zemrik_log(0, nullptr, nullptr, nullptr, nullptr, nullptr)));
static_assert(noexcept(our_strdup("x")));
static_assert(noexcept(CallbackAddMain(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr)));
static_assert(noexcept(HookAddMain(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr)));
static_assert(noexcept(ModuleSetOptions(nullptr, 0, 0)));

class HostReports : public cloak_test::ModuleTest {};

struct FormatCase {
    const char *name;
    std::string config; /* empty: the module's Mod_Test is made to fail instead */
    std::string format;
    std::vector<std::string> arguments;
};

/* gtest would otherwise print the case's bytes, padding included */
void PrintTo(const FormatCase &c, std::ostream *os) {
    *os << c.name;
}

const FormatCase kFormatCases[] = {
    /* texts the module passes as the whole format, a literal with no arguments */
    {"KeysMissing", "set { cloak-method host; };\n", "set::cloak-keys missing!", {}},
    {"CloakingCallbackRefused",
     "",
     "cloak_md5: Error while trying to install cloaking callback!",
     {}},
    {"UnknownMethod",
     "set {\n cloak-method fast;\n cloak-keys { \"Tq8Lw3Zb5Nc1Xy4Pv\"; \"aB3dE6gH9jK2mN\"; "
     "\"Zz9Yy8Xx7Ww6\"; };\n};\n",
     "%s:%i: set::cloak-method: unknown method '%s'. The only supported methods are: 'ip' "
     "and 'host'",
     {"test.conf", "2", "fast"}},
    /* recorded as passed, control bytes and all: only the printer escapes them */
    {"ControlBytesKeptExactly",
     "set {\n cloak-method \"f\x1b[2J\rst\";\n cloak-keys { \"Tq8Lw3Zb5Nc1Xy4Pv\"; "
     "\"aB3dE6gH9jK2mN\"; \"Zz9Yy8Xx7Ww6\"; };\n};\n",
     "%s:%i: set::cloak-method: unknown method '%s'. The only supported methods are: 'ip' "
     "and 'host'",
     {"test.conf", "2", "f\x1b[2J\rst"}},
    {"KeyTooShort",
     "set { cloak-keys {\n \"Ab1\";\n \"aB3dE6gH9jK2mN\";\n \"Zz9Yy8Xx7Ww6\";\n}; };\n",
     "%s:%i: set::cloak-keys: (key %d) Each key should be at least 5 characters",
     {"test.conf", "2", "1"}},
};

class RecordedFormat : public HostReports, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(RecordedFormat, KeepsTheRawFormatAndArguments) {
    const FormatCase &c = GetParam();
    Module holder;
    if (c.config.empty()) {
        /* Another holder of the cloaking callback: a fresh module's Mod_Test then fails at
         * its second registration. */
        host_.reset();
        minihost::reports_clear();
        host_ = std::make_unique<minihost::Host>();
        ASSERT_NE(CallbackAddMain(&holder, CALLBACKTYPE_CLOAK, nullptr, nullptr, nullptr,
                                  reinterpret_cast<HostTextFunc>(+[] { return; }), nullptr),
                  nullptr);
        EXPECT_EQ(host_->load_module(CLOAK_MODULE_PATH), nullptr);
        minihost::registry_drop(&holder);
    } else {
        EXPECT_FALSE(start(c.config));
    }
    const auto &all = minihost::reports();
    ASSERT_FALSE(all.empty());
    const Report &r = all[0];
    EXPECT_EQ(r.kind, Report::Kind::ConfigError);
    EXPECT_EQ(r.format, c.format);
    EXPECT_EQ(r.arguments, c.arguments);
}

INSTANTIATE_TEST_SUITE_P(Reports, RecordedFormat, ::testing::ValuesIn(kFormatCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HostReports, TheTestPhaseStopsAtTheErrorLimit) {
    std::string text = "set {\n cloak-keys { \"Tq8Lw3Zb5Nc1Xy4Pv\"; \"aB3dE6gH9jK2mN\"; "
                       "\"Zz9Yy8Xx7Ww6\"; };\n";
    for (int i = 0; i < 150; i++)
        text += " cloak-prefix;\n";
    text += "};\n";
    cloak_test::ConfigText config(text);
    EXPECT_FALSE(host_->test_config(config.file()));
    EXPECT_EQ(minihost::reports().size(), minihost::kMaxErrors);
    EXPECT_TRUE(minihost::too_many_errors());
    EXPECT_EQ(minihost::reports().back().text, "test.conf:102: set::cloak-prefix: no value given");
    EXPECT_EQ(minihost::report_losses().entries_not_tested, 50u);

    /* errors past the limit in one entry are counted, not kept */
    for (int i = 0; i < 3; i++)
        config_error("%s", "one more");
    EXPECT_EQ(minihost::reports().size(), minihost::kMaxErrors);
    EXPECT_EQ(minihost::report_losses().errors_not_kept, 3u);
}

/* Reports whose text cannot be stored, from inside the C entry points:
 * the child exits 0 only if both were counted as lost and nothing threw. */
void report_without_memory(const std::string &big) {
    minihost::reports_clear();
    cap_address_space();
    config_error("%s:%i: %s", "x.conf", 1, big.c_str());
    do_zemrik_log(LOG_LEVEL_ERROR, "config", "EVENT", nullptr, big.c_str(), nullptr);
    const bool counted = minihost::reports().empty() &&
                         minihost::report_losses().lost_to_memory == 2 && minihost::out_of_memory();
    std::_Exit(counted ? 0 : 1);
}

/* Death tests whose child caps its address space, where a cap makes an
 * allocation fail. */
class HostReportsDeathTest : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef CLOAK_SANITIZED_BUILD
        GTEST_SKIP() << "the sanitizers' allocator reserves its address space up front";
#endif
        if (under_valgrind())
            GTEST_SKIP() << "valgrind's allocator ignores the address-space cap";
    }
};

TEST_F(HostReportsDeathTest, UnstorableReportIsCountedNotThrown) {
    const std::string big(64 << 20, 'x');
    EXPECT_EXIT(report_without_memory(big), ::testing::ExitedWithCode(0), "");
}

/* Run in the death test's child: the copy's allocation fails. */
void strdup_without_memory(const std::string &big) {
    cap_address_space();
    std::free(our_strdup(big.c_str()));
}

TEST_F(HostReportsDeathTest, StrdupReportsAndAbortsWhenOutOfMemory) {
    const std::string big(64 << 20, 'x');
    EXPECT_DEATH(strdup_without_memory(big), "our_strdup: out of memory");
}

} // namespace
