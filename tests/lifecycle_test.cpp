/*
 * lifecycle_test.cpp - the entry points as the host drives them: what
 * Mod_Test and Mod_Init register, how Mod_Test gives up when the host
 * refuses a callback, what Mod_Unload releases, and that a reload starts
 * from the module's load-time state.
 */
#include <string>

#include "known_answers.h"
#include "module_fixture.h"

namespace cloak_test {
namespace {

using minihost::callback_find;
using minihost::hooks_of;

bool has_hook(int type, const Module *owner) {
    for (const Hook *h : hooks_of(type))
        if (h->owner == owner)
            return true;
    return false;
}

const char *kDuplicateMessage = "cloak_md5: Error while trying to install callback.\n"
                                "Maybe you have multiple cloaking modules loaded? You can only "
                                "load one!";

class Lifecycle : public ModuleTest {
  protected:
    /* Withdraws what the load registered, so Mod_Test can be called again
     * against a host in a chosen state. */
    void forget_registrations() {
        minihost::registry_drop(module_);
        minihost::reports_clear();
    }

    /* Some other module's callback. */
    static char *other_callback() { return nullptr; }
    Module *other_ = reinterpret_cast<Module *>(&other_);

    void TearDown() override {
        minihost::registry_drop(other_);
        minihost::registry_drop(nullptr);
        ModuleTest::TearDown();
    }
};

TEST_F(Lifecycle, TestAndInitRegisterByTypeNumber) {
    ASSERT_NE(callback_find(CALLBACKTYPE_CLOAKKEYCSUM), nullptr);
    EXPECT_EQ(callback_find(CALLBACKTYPE_CLOAKKEYCSUM)->owner, module_);
    ASSERT_NE(callback_find(CALLBACKTYPE_CLOAK), nullptr);
    EXPECT_EQ(callback_find(CALLBACKTYPE_CLOAK)->owner, module_);
    EXPECT_TRUE(has_hook(HOOKTYPE_CONFIGTEST, module_));
    EXPECT_TRUE(has_hook(HOOKTYPE_CONFIGPOSTTEST, module_));
    EXPECT_FALSE(has_hook(HOOKTYPE_CONFIGRUN, module_)) << "registered by Mod_Init only";
    EXPECT_EQ(minihost::module_option(module_, MOD_OPT_PERM), 0);

    ASSERT_TRUE(start(keys_config(kKey1, kKey2, kKey3)));
    EXPECT_TRUE(has_hook(HOOKTYPE_CONFIGRUN, module_));
    EXPECT_EQ(minihost::module_option(module_, MOD_OPT_PERM), 1);
    EXPECT_TRUE(minihost::reports().empty());
}

/* Another cloaking module holds the checksum callback: one log entry,
 * nothing registered, no configuration error. */
TEST_F(Lifecycle, RefusedChecksumCallbackLogsTheDuplicate) {
    forget_registrations();
    ASSERT_NE(CallbackAddMain(other_, CALLBACKTYPE_CLOAKKEYCSUM, nullptr, nullptr, nullptr,
                              other_callback, nullptr),
              nullptr);
    EXPECT_EQ(mod_test(&module_->info), -1);

    ASSERT_EQ(minihost::reports().size(), 1u);
    const minihost::Report &r = minihost::reports()[0];
    EXPECT_EQ(r.kind, minihost::Report::Kind::Log);
    EXPECT_EQ(r.level, 4000);
    EXPECT_EQ(r.subsystem, "config");
    EXPECT_EQ(r.event_id, "CLOAK_MODULE_DUPLICATE");
    EXPECT_EQ(r.text, kDuplicateMessage);
    EXPECT_EQ(callback_find(CALLBACKTYPE_CLOAKKEYCSUM)->owner, other_);
    EXPECT_EQ(callback_find(CALLBACKTYPE_CLOAK), nullptr);
    EXPECT_FALSE(has_hook(HOOKTYPE_CONFIGTEST, module_));
    EXPECT_FALSE(has_hook(HOOKTYPE_CONFIGPOSTTEST, module_));
}

/* The cloaking callback is held elsewhere: a configuration error alone;
 * the checksum callback stays, no hook is registered. */
TEST_F(Lifecycle, RefusedCloakingCallbackIsAConfigError) {
    forget_registrations();
    ASSERT_NE(CallbackAddMain(other_, CALLBACKTYPE_CLOAK, nullptr, nullptr, nullptr, other_callback,
                              nullptr),
              nullptr);
    EXPECT_EQ(mod_test(&module_->info), -1);

    EXPECT_EQ(config_errors(), std::vector<std::string>{
                                   "cloak_md5: Error while trying to install cloaking callback!"});
    EXPECT_EQ(minihost::reports().size(), 1u);
    EXPECT_EQ(callback_find(CALLBACKTYPE_CLOAKKEYCSUM)->owner, module_);
    EXPECT_EQ(callback_find(CALLBACKTYPE_CLOAK)->owner, other_);
    EXPECT_FALSE(has_hook(HOOKTYPE_CONFIGTEST, module_));
    EXPECT_FALSE(has_hook(HOOKTYPE_CONFIGPOSTTEST, module_));
}

TEST_F(Lifecycle, InitWithoutHandleRegistersTheRunHookAnyway) {
    ModuleInfo info{sizeof(ModuleInfo), 0, nullptr};
    EXPECT_EQ(mod_init(&info), 0);
    EXPECT_TRUE(has_hook(HOOKTYPE_CONFIGRUN, nullptr));
    EXPECT_EQ(minihost::module_option(nullptr, MOD_OPT_PERM), 0) << "no option for a null handle";
}

/* Mod_Unload empties every slot that holds a key, whichever are empty:
 * afterwards the module cloaks as with three empty keys. */
TEST_F(Lifecycle, UnloadReleasesEveryKey) {
    ConfigEntry e3{const_cast<char *>(kKey3), nullptr, nullptr, nullptr, nullptr, 3, nullptr};
    ConfigEntry e2{nullptr, nullptr, &e3, nullptr, nullptr, 2, nullptr};
    ConfigEntry e1{const_cast<char *>(kKey1), nullptr, &e2, nullptr, nullptr, 1, nullptr};
    ConfigEntry keys{const_cast<char *>("cloak-keys"), nullptr, nullptr, &e1, nullptr, 1, nullptr};
    ASSERT_EQ(config_run(nullptr, &keys, CONFIG_CLOAKKEYS), 1);
    const std::string checksum = cloakcsum();

    EXPECT_EQ(mod_unload(0), 0);
    minihost::settings_set_cloak_prefix("hidden");
    EXPECT_STREQ(hidehost(nullptr, "192.0.2.1"), expected_cloak("", "", "", "hidden", "192.0.2.1"));
    EXPECT_EQ(checksum, cloakcsum()) << "unloading leaves the checksum alone";
    EXPECT_EQ(mod_unload(0), 0) << "a second unload has nothing to release";
}

/* Before any configuration run the slots are empty, and every form
 * cloaks as with three empty keys: nothing laid out ahead of the keys is
 * taken for them. */
TEST_F(Lifecycle, CloaksBeforeAnyKeysAsWithEmptyKeys) {
    minihost::settings_set_cloak_prefix("hidden");
    for (const char *text : {"irc.example.net", "192.0.2.1", "::1", ""})
        EXPECT_STREQ(hidehost(nullptr, text), expected_cloak("", "", "", "hidden", text)) << text;
}

/* Unloading and loading again gives the load-time state back: IP-only
 * off, no checksum, keys missing. */
TEST_F(Lifecycle, ReloadStartsFromLoadTimeState) {
    ASSERT_TRUE(start(keys_config(kKey1, kKey2, kKey3) + "set { cloak-method ip; };\n"));
    EXPECT_EQ(*ip_only, 1);
    EXPECT_STRNE(cloakcsum(), "");

    host_.reset();
    void *still = dlopen(CLOAK_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr);
    if (still)
        dlclose(still);
    SetUp();

    EXPECT_EQ(*ip_only, 0);
    EXPECT_STREQ(cloakcsum(), "");
    ConfigText without("set { cloak-method host; };\n");
    EXPECT_FALSE(host_->test_config(without.file()));
    EXPECT_EQ(config_errors(), std::vector<std::string>{"set::cloak-keys missing!"});
}

} // namespace
} // namespace cloak_test
