/*
 * config_run_test.cpp - applying a configuration: the run hook's results,
 * IP-only cloaking switched on and never off, keys replaced on every keys
 * run, and the key checksum the host fetches.
 */
#include <regex>
#include <string>

#include "known_answers.h"
#include "module_fixture.h"

namespace cloak_test {
namespace {

class ConfigRun : public ModuleTest {
  protected:
    int run_method(const char *value) {
        ConfigEntry ce{const_cast<char *>("cloak-method"),
                       const_cast<char *>(value),
                       nullptr,
                       nullptr,
                       nullptr,
                       1,
                       nullptr};
        return config_run(nullptr, &ce, CONFIG_SET);
    }
};

TEST_F(ConfigRun, ChecksumIsEmptyUntilKeysAreRun) {
    const char *before = cloakcsum();
    ASSERT_NE(before, nullptr);
    EXPECT_STREQ(before, "");
    EXPECT_EQ(host_->key_checksum(), before);

    install_keys(kKey1, kKey2, kKey3);
    EXPECT_EQ(cloakcsum(), before) << "the host keeps one pointer to the checksum";
    EXPECT_TRUE(std::regex_match(std::string(before), std::regex("MD5:[0-9a-f]{32}")));
    EXPECT_STREQ(before, expected_checksum(kKey1, kKey2, kKey3));
}

/* Every keys run replaces all three keys and rewrites the checksum in
 * place; running the same keys again gives the same answers. */
TEST_F(ConfigRun, KeysRunReplacesKeysAndChecksum) {
    const char *checksum = cloakcsum();
    install_keys(kKey1, kKey2, kKey3);
    EXPECT_STREQ(hidehost(nullptr, "192.0.2.1"),
                 expected_cloak(kKey1, kKey2, kKey3, "hidden", "192.0.2.1"));

    install_keys(kAltKey1, kAltKey2, kAltKey3);
    EXPECT_STREQ(checksum, expected_checksum(kAltKey1, kAltKey2, kAltKey3));
    minihost::settings_set_cloak_prefix("hidden");
    EXPECT_STREQ(hidehost(nullptr, "192.0.2.1"),
                 expected_cloak(kAltKey1, kAltKey2, kAltKey3, "hidden", "192.0.2.1"));

    install_keys(kKey1, kKey2, kKey3);
    EXPECT_STREQ(checksum, expected_checksum(kKey1, kKey2, kKey3));
}

/* The second run of a host applying a new configuration: the new keys
 * take effect through the whole path. */
TEST_F(ConfigRun, ConfiguringTwiceAppliesTheSecondKeys) {
    ASSERT_TRUE(start(keys_config(kKey1, kKey2, kKey3) + "set { cloak-prefix hidden; };\n"));
    ConfigText second(keys_config(kAltKey1, kAltKey2, kAltKey3) +
                      "set { cloak-prefix hidden; };\n");
    ASSERT_TRUE(host_->test_config(second.file()));
    ASSERT_TRUE(host_->run_config(second.file()));
    EXPECT_STREQ(host_->key_checksum(), expected_checksum(kAltKey1, kAltKey2, kAltKey3));
    EXPECT_STREQ(host_->cloak("192.0.2.1", "192.0.2.1"),
                 expected_cloak(kAltKey1, kAltKey2, kAltKey3, "hidden", "192.0.2.1"));
}

TEST_F(ConfigRun, ResultsByEntryType) {
    ConfigText conf(keys_config(kKey1, kKey2, kKey3) + "set { cloak-method host; other x; };\n");
    EXPECT_EQ(config_run(nullptr, conf.set_entry("cloak-keys"), CONFIG_CLOAKKEYS), 1);
    EXPECT_EQ(config_run(nullptr, conf.set_entry("cloak-method"), CONFIG_SET), 0);
    EXPECT_EQ(config_run(nullptr, conf.set_entry("other"), CONFIG_SET), 0);
    EXPECT_EQ(run_method("ip"), 0) << "0 even when the flag is set";
    EXPECT_EQ(*ip_only, 1);

    /* an entry type of no concern changes nothing */
    const std::string checksum = cloakcsum();
    ConfigText other(keys_config(kAltKey1, kAltKey2, kAltKey3));
    EXPECT_EQ(config_run(nullptr, other.set_entry("cloak-keys"), 5), 0);
    EXPECT_EQ(checksum, cloakcsum());
}

TEST_F(ConfigRun, OnlyExactIpSwitchesToIpOnlyAndNothingSwitchesBack) {
    for (const char *value : {"IP", "ip ", " ip", "i", "host", ""}) {
        run_method(value);
        EXPECT_EQ(*ip_only, 0) << '"' << value << '"';
    }
    ConfigEntry nameless{nullptr, const_cast<char *>("ip"), nullptr, nullptr, nullptr, 1, nullptr};
    EXPECT_EQ(config_run(nullptr, &nameless, CONFIG_SET), 0);
    EXPECT_EQ(run_method(nullptr), 0) << "a method without a value is harmless";
    EXPECT_EQ(*ip_only, 0);

    run_method("ip");
    EXPECT_EQ(*ip_only, 1);
    run_method("host");
    EXPECT_EQ(*ip_only, 1);
}

/* The test refuses a block of fewer than three keys, but a run of one must
 * still be safe: slots without an entry end up empty (hashed as the empty
 * text), and a key entry without a name leaves its slot empty. */
TEST_F(ConfigRun, ShortKeysBlockLeavesSlotsEmpty) {
    install_keys(kKey1, kKey2, kKey3);
    ConfigEntry e2{const_cast<char *>(kKey2), nullptr, nullptr, nullptr, nullptr, 2, nullptr};
    ConfigEntry e1{nullptr, nullptr, &e2, nullptr, nullptr, 1, nullptr};
    ConfigEntry keys{const_cast<char *>("cloak-keys"), nullptr, nullptr, &e1, nullptr, 1, nullptr};
    EXPECT_EQ(config_run(nullptr, &keys, CONFIG_CLOAKKEYS), 1);
    EXPECT_STREQ(cloakcsum(), expected_checksum("", kKey2, ""));
    minihost::settings_set_cloak_prefix("hidden");
    EXPECT_STREQ(hidehost(nullptr, "192.0.2.1"),
                 expected_cloak("", kKey2, "", "hidden", "192.0.2.1"));

    ConfigEntry empty{
        const_cast<char *>("cloak-keys"), nullptr, nullptr, nullptr, nullptr, 1, nullptr};
    EXPECT_EQ(config_run(nullptr, &empty, CONFIG_CLOAKKEYS), 1);
    EXPECT_STREQ(cloakcsum(), expected_checksum("", "", ""));
}

} // namespace
} // namespace cloak_test
