/*
 * config_test_hooks_test.cpp - the test phase: configuration snippets and
 * the exact reports they give, in order, with file and line; and what the
 * test hooks return and store in the error count for each kind of entry.
 */
#include <string>
#include <vector>

#include "known_answers.h"
#include "module_fixture.h"

namespace cloak_test {
namespace {

// Expected texts are spelled out here rather than taken from the module, so a change of wording
// there makes these tests fail.
const std::string kMixedHint = "Keys should be mixed a-zA-Z0-9, like \"Tq8Lw3Zb5Nc1Xy4Pv\"";
const std::string kMethods = "The only supported methods are: 'ip' and 'host'";

// An empty reports list means the configuration must be accepted; otherwise the list holds the
// messages in the order they are given.
struct ReportCase {
    const char *what;
    std::string config;
    std::vector<std::string> reports;
};

/* gtest would otherwise print the record's raw bytes. */
void PrintTo(const ReportCase &c, std::ostream *os) {
    *os << c.what;
}

/* Three keys on lines 3 to 5 of a keys block that opens on line 2. */
std::string block(const std::string &k1, const std::string &k2, const std::string &k3,
                  const std::string &extra = "") {
    return "set {\n    cloak-keys {\n        \"" + k1 + "\";\n        \"" + k2 + "\";\n        \"" +
           k3 + "\";\n" + extra + "    };\n};\n";
}

std::string key_error(int line, int key, const std::string &what) {
    return "test.conf:" + std::to_string(line) + ": set::cloak-keys: (key " + std::to_string(key) +
           ") " + what;
}

// As std::string these can be joined with literals and passed to block().
const std::string k1 = kKey1, k2 = kKey2, k3 = kKey3;

std::vector<ReportCase> report_cases() {
    return {
        {"valid keys, method ip", block(k1, k2, k3) + "set { cloak-method ip; };\n", {}},
        {"valid keys, method host", block(k1, k2, k3) + "set { cloak-method host; };\n", {}},
        {"no keys block", "set { cloak-method ip; };\n", {"set::cloak-keys missing!"}},
        {"method without value",
         block(k1, k2, k3) + "set {\n    cloak-method;\n};\n",
         {"test.conf:9: set::cloak-method: no method specified. " + kMethods}},
        {"method in the wrong case",
         block(k1, k2, k3) + "set { cloak-method IP; };\n",
         {"test.conf:8: set::cloak-method: unknown method 'IP'. " + kMethods}},
        {"method with a trailing space",
         block(k1, k2, k3) + "set { cloak-method \"host \"; };\n",
         {"test.conf:8: set::cloak-method: unknown method 'host '. " + kMethods}},
        {"empty keys block",
         "set {\n    cloak-keys { };\n};\n",
         {"test.conf:2: set::cloak-keys: we want 3 values, not 0!"}},
        {"empty key",
         block("", k2, k3),
         {key_error(3, 1, kMixedHint),
          key_error(3, 1, "Each key should be at least 5 characters")}},
        {"5-byte key passes, 4-byte key is short",
         block("aB3dE", "aB3d", k3),
         {key_error(4, 2, "Each key should be at least 5 characters")}},
        {"99-byte key passes, 100-byte key is long",
         block("aB3" + std::string(96, 'x'), k2, "aB3" + std::string(97, 'x')),
         {key_error(5, 3, "Each key should be less than 100 characters")}},
        {"one-case letters or no digit",
         block("abcdefg1", "ABCDEFG1", "abcDEFGH"),
         {key_error(3, 1, kMixedHint), key_error(4, 2, kMixedHint), key_error(5, 3, kMixedHint)}},
        {"punctuation is allowed, and [ { count as upper and lower case letters",
         block("aB3-_ !x", "[[[{{{123", k3),
         {}},
        {"messages of one key: not mixed, too short, in that order",
         block("abc", k2, k3),
         {key_error(3, 1, kMixedHint),
          key_error(3, 1, "Each key should be at least 5 characters")}},
        {"four keys: counted at the block, no equality check",
         block(k1, k2, k3, "        \"" + k1 + "\";\n"),
         {"test.conf:2: set::cloak-keys: we want 3 values, not 4!"}},
        {"four keys, the fourth faulty: per-key message first",
         block(k1, k2, k3, "        \"short\";\n"),
         {key_error(6, 4, kMixedHint), "test.conf:2: set::cloak-keys: we want 3 values, not 4!"}},
        {"two keys",
         "set {\n    cloak-keys {\n        \"" + k1 + "\";\n        \"" + k2 + "\";\n    };\n};\n",
         {"test.conf:2: set::cloak-keys: we want 3 values, not 2!"}},
        {"key 1 equals key 2",
         block(k1, k1, k3),
         {"test.conf:2: set::cloak-keys: All your 3 keys should be RANDOM, they should not be "
          "equal"}},
        {"key 2 equals key 3",
         block(k1, k2, k2),
         {"test.conf:2: set::cloak-keys: All your 3 keys should be RANDOM, they should not be "
          "equal"}},
        {"key 1 equals key 3",
         block(k1, k2, k1),
         {"test.conf:2: set::cloak-keys: All your 3 keys should be RANDOM, they should not be "
          "equal"}},
        {"all keys equal: one message",
         block(k1, k1, k1),
         {"test.conf:2: set::cloak-keys: All your 3 keys should be RANDOM, they should not be "
          "equal"}},
        {"keys differing in case only are not equal", block("aB3dE6gH9j", "Ab3De6Gh9J", k3), {}},
    };
}

// Combines the module fixture with a parameter, so gtest builds a new fixture object for each
// case.
class ConfigTestPhase : public ModuleTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ConfigTestPhase, ReportsExactly) {
    const ReportCase &c = GetParam();
    ConfigText conf(c.config);
    // A snippet that does not parse would say nothing about the test phase, so the case stops
    // here.
    ASSERT_NE(conf.file(), nullptr);
    const bool accepted = host_->test_config(conf.file());
    // Comparing whole lists catches a wrong order and an extra message as well as a missing one.
    EXPECT_EQ(config_errors(), c.reports) << c.what;
    // Acceptance must agree with the messages: refused exactly when at least one is expected.
    EXPECT_EQ(accepted, c.reports.empty()) << c.what;
}

// Names are built from the index because gtest allows only letters, digits and underscores in
// them, and the descriptions contain spaces and commas.
INSTANTIATE_TEST_SUITE_P(Snippets, ConfigTestPhase, ::testing::ValuesIn(report_cases()),
                         [](const auto &info) { return "case" + std::to_string(info.index); });

class ConfigTestHooks : public ModuleTest {
  protected:
    // No case here expects a hook to store 42, so finding it afterwards shows that the count was
    // not written.
    static constexpr int kUntouched = 42;
};

/* What the type-2 hook returns and stores for entries of the set block. */
TEST_F(ConfigTestHooks, SetEntries) {
    // Result 0 means the entry is ignored and the count left alone, 1 accepts and stores 0, and -1
    // refuses and stores 1. Names and values are both case-sensitive, with different outcomes:
    // "Cloak-Method" is ignored, while the value "Host" is refused.
    struct Case {
        const char *name, *value;
        int result, errs;
    } cases[] = {
        {nullptr, "ip", 0, kUntouched},        {"cloak-prefix", "ip", 0, kUntouched},
        {"Cloak-Method", "ip", 0, kUntouched}, {"cloak-method", "ip", 1, 0},
        {"cloak-method", "host", 1, 0},        {"cloak-method", nullptr, -1, 1},
        {"cloak-method", "Host", -1, 1},       {"cloak-method", "", -1, 1},
    };
    // Reports begin with the file name, so the hand-made entries need a file to point to.
    ConfigFile file{const_cast<char *>("hooks.conf"), nullptr, nullptr};
    for (const Case &c : cases) {
        ConfigEntry ce{const_cast<char *>(c.name),
                       const_cast<char *>(c.value),
                       nullptr,
                       nullptr,
                       &file,
                       7,
                       nullptr};
        // Reset for each case, so that a count stored by an earlier one cannot pass for a fresh
        // result.
        int errs = kUntouched;
        EXPECT_EQ(config_test(nullptr, &ce, CONFIG_SET, &errs), c.result)
            << (c.name ? c.name : "(no name)") << " " << (c.value ? c.value : "(no value)");
        EXPECT_EQ(errs, c.errs);
    }
    // A null entry is ignored like an unrelated one, with the count untouched.
    int errs = kUntouched;
    EXPECT_EQ(config_test(nullptr, nullptr, CONFIG_SET, &errs), 0);
    EXPECT_EQ(errs, kUntouched);
    // The value is one that CONFIG_SET would refuse with -1, so the 0 below can only come from the
    // entry type.
    ConfigEntry method{const_cast<char *>("cloak-method"),
                       const_cast<char *>("bogus"),
                       nullptr,
                       nullptr,
                       &file,
                       7,
                       nullptr};
    EXPECT_EQ(config_test(nullptr, &method, 5, &errs), 0) << "an entry type of no concern";
    EXPECT_EQ(errs, kUntouched);
}

/* A failing block stores the number of messages it gave, not 1; and any
 * test of a keys block, even a failing one, satisfies the post-test. */
TEST_F(ConfigTestHooks, KeysBlockCountsFaultsAndClearsMissing) {
    // With no keys block tested so far, the post-test itself fails and counts one error.
    int errs = kUntouched;
    EXPECT_EQ(config_posttest(&errs), -1);
    EXPECT_EQ(errs, 1);

    // Two keys, the first empty, give three messages: key 1 is not mixed, key 1 is too short, and
    // the block has 2 values instead of 3.
    ConfigText conf("set {\n    cloak-keys {\n        \"\";\n        \"" + k1 +
                    "\";\n    };\n};\n");
    ConfigEntry *keys = conf.set_entry("cloak-keys");
    ASSERT_NE(keys, nullptr);
    // Drops what the failed post-test reported, so that the size checked below counts this block's
    // messages only.
    minihost::reports_clear();
    EXPECT_EQ(config_test(nullptr, keys, CONFIG_CLOAKKEYS, &errs), -1);
    EXPECT_EQ(errs, 3);
    EXPECT_EQ(config_errors().size(), 3u);

    // The count still holds 3 from the failing block; reading 0 afterwards shows that the
    // post-test overwrites it rather than adding to it.
    EXPECT_EQ(config_posttest(&errs), 1);
    EXPECT_EQ(errs, 0);

    /* the flag stays clear for the rest of this load, whatever follows */
    ConfigText without("set { cloak-method ip; };\n");
    minihost::reports_clear();
    // The same kind of snippet gives "set::cloak-keys missing!" in the table above; here it passes
    // because a keys block was already tested.
    EXPECT_TRUE(host_->test_config(without.file()));
    EXPECT_TRUE(config_errors().empty());
}

TEST_F(ConfigTestHooks, ValidKeysBlock) {
    ConfigText conf(keys_config(kKey1, kKey2, kKey3));
    int errs = kUntouched;
    EXPECT_EQ(config_test(nullptr, conf.set_entry("cloak-keys"), CONFIG_CLOAKKEYS, &errs), 1);
    // Success must write the count too: the 42 put in before has to become 0.
    EXPECT_EQ(errs, 0);
    EXPECT_TRUE(config_errors().empty());
}

/* The parser never makes one, but a host may: a key entry without a name
 * is tested as the empty key. */
TEST_F(ConfigTestHooks, KeyEntryWithoutNameIsTheEmptyKey) {
    ConfigFile file{const_cast<char *>("hooks.conf"), nullptr, nullptr};
    // The entries are made from last to first because each takes the address of its next sibling,
    // and the block that of its first child. They live on the stack, so nothing here is passed to
    // config_free.
    ConfigEntry e3{const_cast<char *>(kKey3), nullptr, nullptr, nullptr, &file, 5, nullptr};
    ConfigEntry e2{nullptr, nullptr, &e3, nullptr, &file, 4, nullptr};
    ConfigEntry e1{const_cast<char *>(kKey1), nullptr, &e2, nullptr, &file, 3, nullptr};
    ConfigEntry keys{const_cast<char *>("cloak-keys"), nullptr, nullptr, &e1, &file, 2, nullptr};
    int errs = kUntouched;
    EXPECT_EQ(config_test(nullptr, &keys, CONFIG_CLOAKKEYS, &errs), -1);
    // A nameless entry still counts as a key, so the block has its three values and no count
    // message joins the two about key 2.
    EXPECT_EQ(errs, 2);
    const std::vector<std::string> expected = {
        "hooks.conf:4: set::cloak-keys: (key 2) " + kMixedHint,
        "hooks.conf:4: set::cloak-keys: (key 2) Each key should be at least 5 characters",
    };
    EXPECT_EQ(config_errors(), expected);
}

} // namespace
} // namespace cloak_test
