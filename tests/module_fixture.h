/*
 * module_fixture.h - a test acting as the daemon: every test gets a fresh
 * host with cloak_md5.so loaded through the real loading path (dlopen,
 * descriptor checks, Mod_Test), and an empty report list. Tear-down unloads
 * the module and checks that it really left the process, so the next test
 * starts from the module's load-time state.
 */
#ifndef CLOAK_TESTS_MODULE_FIXTURE_H
#define CLOAK_TESTS_MODULE_FIXTURE_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config_parser.h"
#include "hand_made_entries.h"
#include "host_settings.h"
#include "module_loader.h"
#include "registry.h"
#include "reports.h"

namespace cloak_test {

/* Configuration texts of the reports so far, in order. */
inline std::vector<std::string> config_errors() {
    std::vector<std::string> out;
    for (const auto &r : minihost::reports())
        if (r.kind == minihost::Report::Kind::ConfigError)
            out.push_back(r.text);
    return out;
}

/* A configuration tree parsed from text, freed with the object. */
class ConfigText {
  public:
    ConfigText(std::string_view text, std::string_view filename = "test.conf") {
        std::string error;
        file_ = minihost::config_parse(filename, text, &error);
        EXPECT_NE(file_, nullptr) << error;
    }
    ~ConfigText() { minihost::config_free(file_); }
    ConfigText(const ConfigText &) = delete;
    ConfigText &operator=(const ConfigText &) = delete;

    ConfigFile *file() const { return file_; }

    /* The first entry of the first `set` block with this name. */
    ConfigEntry *set_entry(std::string_view name) const {
        for (ConfigEntry *top = file_ ? file_->entries : nullptr; top; top = top->next)
            for (ConfigEntry *ce = top->children; ce; ce = ce->next)
                if (ce->name && name == ce->name)
                    return ce;
        return nullptr;
    }

  private:
    ConfigFile *file_ = nullptr;
};

/* A set { cloak-keys { ... }; } block with these three keys. */
inline std::string keys_config(std::string_view k1, std::string_view k2, std::string_view k3) {
    return "set {\n    cloak-keys {\n        \"" + std::string(k1) + "\";\n        \"" +
           std::string(k2) + "\";\n        \"" + std::string(k3) + "\";\n    };\n};\n";
}

class ModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        minihost::reports_clear();
        host_ = std::make_unique<minihost::Host>();
        module_ = host_->load_module(CLOAK_MODULE_PATH);
        ASSERT_NE(module_, nullptr) << "cannot load " << CLOAK_MODULE_PATH;
        config_test = sym<ConfigTestHook>("cloak_config_test");
        config_posttest = sym<ConfigPostTestHook>("cloak_config_posttest");
        config_run = sym<ConfigRunHook>("cloak_config_run");
        hidehost = sym<CloakCallback>("hidehost");
        cloakcsum = sym<CloakKeyChecksumCallback>("cloakcsum");
        mod_test = sym<ModuleEntryFunc>("Mod_Test");
        mod_init = sym<ModuleEntryFunc>("Mod_Init");
        mod_unload = sym<ModulePhaseFunc>("Mod_Unload");
        ip_only = sym<int32_t *>("CLOAK_IP_ONLY");
    }

    /* The tests call the module's hooks themselves, out of the host's
     * order (keys installed without Mod_Init), so the fixture owes the
     * module the Mod_Unload that the host owes only to a module it
     * started. When the host started it too, its Mod_Unload is the second
     * and releases nothing. */
    void TearDown() override {
        if (host_)
            for (Module *m : host_->modules())
                m->unload(0);
        host_.reset();
        void *still = dlopen(CLOAK_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(still, nullptr) << "the module stayed in the process after unload";
        if (still)
            dlclose(still);
    }

    template <typename T> T sym(const char *name) {
        void *p = dlsym(module_->dl, name);
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<T>(p);
    }

    /* Tests and, when accepted, applies a configuration as the daemon does. */
    bool start(std::string_view text) {
        config_ = std::make_unique<ConfigText>(text);
        return config_->file() && host_->start(config_->file());
    }

    /* Fills the key slots through the run hook, bypassing the test: keys
     * the test would refuse can be installed this way. */
    void install_keys(std::string_view k1, std::string_view k2, std::string_view k3) {
        HandMadeKeysBlock keys(k1.data(), k2.data(), k3.data());
        ASSERT_EQ(config_run(nullptr, &keys.block, CONFIG_CLOAKKEYS), 1);
    }

    /* Turns IP-only cloaking on through the run hook. */
    void set_ip_only() {
        ConfigEntry method = hand_made_entry("cloak-method", "ip");
        ASSERT_EQ(config_run(nullptr, &method, CONFIG_SET), 0);
    }

    std::unique_ptr<minihost::Host> host_;
    std::unique_ptr<ConfigText> config_;
    Module *module_ = nullptr;

    ConfigTestHook config_test = nullptr;
    ConfigPostTestHook config_posttest = nullptr;
    ConfigRunHook config_run = nullptr;
    CloakCallback hidehost = nullptr;
    CloakKeyChecksumCallback cloakcsum = nullptr;
    ModuleEntryFunc mod_test = nullptr;
    ModuleEntryFunc mod_init = nullptr;
    ModulePhaseFunc mod_unload = nullptr;
    int32_t *ip_only = nullptr;
};

} // namespace cloak_test

#endif /* CLOAK_TESTS_MODULE_FIXTURE_H */
