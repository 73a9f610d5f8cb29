/*
 * known_answer_test.cpp - the module's cloaks and key checksums against
 * vectors derived independently (vectors/derive_vectors.py), each in a
 * freshly loaded module.
 */
#include <cstring>
#include <string>

#include "known_answers.h"
#include "module_fixture.h"

namespace cloak_test {
namespace {

/* A test name of the row's index and, when it holds no key, up to 16
 * letters and digits of the host text: short, unique and printable
 * whatever bytes the host text holds. */
std::string vector_name(const ::testing::TestParamInfo<CloakVector> &info) {
    const CloakVector &v = info.param;
    std::string name = std::to_string(info.index);
    for (const char *key : {v.k1, v.k2, v.k3})
        if (*key && std::strstr(v.host, key))
            return name;
    std::string label;
    for (const char *c = v.host; *c && label.size() < 16; ++c) {
        bool alnum =
            (*c >= '0' && *c <= '9') || (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z');
        if (alnum)
            label += *c;
        else if (!label.empty() && label.back() != '_')
            label += '_';
    }
    while (!label.empty() && label.back() == '_')
        label.pop_back();
    return name + "_" + (label.empty() ? "empty" : label) + (v.ip_only ? "_ip_only" : "");
}

/* The row's index and its keys' lengths, as the row prints. */
std::string checksum_name(const ::testing::TestParamInfo<ChecksumVector> &info) {
    const ChecksumVector &v = info.param;
    return std::to_string(info.index) + "_keys_" + std::to_string(std::strlen(v.k1)) + "_" +
           std::to_string(std::strlen(v.k2)) + "_" + std::to_string(std::strlen(v.k3));
}

class CloakKnownAnswer : public ModuleTest, public ::testing::WithParamInterface<CloakVector> {};

/* Keys go in through the run hook, so the vectors can use keys the
 * configuration test would refuse (empty, over-long). */
TEST_P(CloakKnownAnswer, MatchesVector) {
    const CloakVector &v = GetParam();
    minihost::settings_set_cloak_prefix(v.prefix);
    install_keys(v.k1, v.k2, v.k3);
    if (v.ip_only)
        set_ip_only();
    const char *cloak = host_->cloak(v.host, v.ip);
    ASSERT_NE(cloak, nullptr);
    EXPECT_STREQ(cloak, v.expected);
}

INSTANTIATE_TEST_SUITE_P(Vectors, CloakKnownAnswer, ::testing::ValuesIn(kCloakVectors),
                         vector_name);

class ChecksumKnownAnswer : public ModuleTest,
                            public ::testing::WithParamInterface<ChecksumVector> {};

TEST_P(ChecksumKnownAnswer, MatchesVector) {
    const ChecksumVector &v = GetParam();
    install_keys(v.k1, v.k2, v.k3);
    EXPECT_STREQ(host_->key_checksum(), v.expected);
}

INSTANTIATE_TEST_SUITE_P(Vectors, ChecksumKnownAnswer, ::testing::ValuesIn(kChecksumVectors),
                         checksum_name);

/* The whole road: a configuration file tested and applied by the host,
 * then the callbacks, give the same answers. */
TEST_F(ModuleTest, ConfiguredModuleMatchesVectors) {
    ASSERT_TRUE(start(keys_config(kKey1, kKey2, kKey3) +
                      "set { cloak-method host; cloak-prefix \"hidden\"; };\n"));
    EXPECT_TRUE(minihost::reports().empty());
    EXPECT_STREQ(host_->key_checksum(), expected_checksum(kKey1, kKey2, kKey3));
    int checked = 0;
    for (const CloakVector &v : kCloakVectors) {
        if (std::strcmp(v.k1, kKey1) || std::strcmp(v.k2, kKey2) || std::strcmp(v.k3, kKey3) ||
            std::strcmp(v.prefix, "hidden") || v.ip_only)
            continue;
        EXPECT_STREQ(host_->cloak(v.host, v.ip), v.expected) << v;
        checked++;
    }
    EXPECT_GT(checked, 0);
}

TEST_F(ModuleTest, ConfiguredIpOnlyModuleMatchesVectors) {
    ASSERT_TRUE(start(keys_config(kKey1, kKey2, kKey3) +
                      "set { cloak-method ip; cloak-prefix \"hidden\"; };\n"));
    int checked = 0;
    for (const CloakVector &v : kCloakVectors) {
        if (std::strcmp(v.k1, kKey1) || std::strcmp(v.k2, kKey2) || std::strcmp(v.k3, kKey3) ||
            std::strcmp(v.prefix, "hidden") || !v.ip_only)
            continue;
        EXPECT_STREQ(host_->cloak(v.host, v.ip), v.expected) << v;
        checked++;
    }
    EXPECT_GT(checked, 0);
}

} // namespace
} // namespace cloak_test
