/*
 * loader_test.cpp - the stand-in daemon's loading rules: which modules it
 * refuses and with what message, that a refusal leaves nothing behind, the
 * one-cloaking-module rule, two modules side by side, the host's own set
 * directives, and the registries' ordering and clean-up.
 *
 * Expected cloaks come from tests/vectors/known_answers.inc, which an
 * independent implementation derived.
 */
#include <dlfcn.h>
#include <stdlib.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "module_fixture.h"

namespace {

namespace fs = std::filesystem;
using minihost::Report;

// Drives a minihost::Host against shared objects on disk and judges it by the report list, the
// callback and hook registries, and whether an object is still mapped. Two tables, one of refusals
// and one of unload phases, feed parameterised tests that end in the same check,
// left_nothing_behind; the remaining tests cover single rules. Reports and registries are reached
// through free functions, not through the host, so they outlive a host. The fixture therefore
// clears the reports before each test and drops its own dummy owners after it.
const std::string kCloakModule = CLOAK_MODULE_PATH;

std::string fake_module(const char *variant) {
    return std::string(FAKE_MODULE_DIR) + "/fake_" + variant + ".so";
}

// A fragment, not a whole configuration: callers wrap it in "set {" and "};" and may put other
// directives before or after it. The expected cloaks below hold for exactly these keys in this
// order.
constexpr const char *kKeysBlock = "    cloak-keys {\n"
                                   "        \"Tq8Lw3Zb5Nc1Xy4Pv\";\n"
                                   "        \"aB3dE6gH9jK2mN\";\n"
                                   "        \"Zz9Yy8Xx7Ww6\";\n"
                                   "    };\n";

/* Known answers for the three keys above; the hash part of a host-name
 * cloak does not depend on the prefix. */
constexpr const char *kHostName = "irc.example.net";
// Starts at the dash so that a test can put the prefix in front: "cloaked" when the configuration
// sets none, "hidden" when it says so.
constexpr const char *kHostCloakTail = "-8C9EA9FD.example.net";
constexpr const char *kAddress = "192.0.2.1";
constexpr const char *kAddressCloak = "7558145F.BFE6EF4A.F612E16E.IP";

// RTLD_NOLOAD turns dlopen into a question: it returns a handle only if the object is already in
// the process and never maps it. A handle that does come back counts as one more reference, so it
// has to be closed, or the question itself would keep the module loaded.
bool still_loaded(const std::string &path) {
    void *dl = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (dl)
        dlclose(dl);
    return dl != nullptr;
}

::testing::AssertionResult registries_empty() {
    // Walks every valid type, 0 to the count minus one, and stops at the first one in use so that
    // the failure names it.
    for (int t = 0; t < CALLBACKTYPE_COUNT; t++)
        if (minihost::callback_find(t))
            return ::testing::AssertionFailure() << "callback type " << t << " is held";
    for (int t = 0; t < HOOKTYPE_COUNT; t++)
        if (!minihost::hooks_of(t).empty())
            return ::testing::AssertionFailure() << "hook type " << t << " has functions";
    return ::testing::AssertionSuccess();
}

class LoaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        minihost::reports_clear();
        std::string dir = (fs::temp_directory_path() / "cloak_loader_XXXXXX").string();
        // mkdtemp writes the generated name over the XXXXXX in place, hence the writable buffer.
        // tmp_ is set only after it succeeds, so a failure here leaves TearDown an empty path
        // rather than the template.
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        tmp_ = dir;
        host_ = std::make_unique<minihost::Host>();
    }

    void TearDown() override {
        // The host goes first, while the configuration trees it was given still exist. Left to the
        // destructor, configs_ would be freed before host_, because members are destroyed in
        // reverse order of declaration.
        host_.reset();
        // Registrations refer to their owner by address, and the dummies die with the fixture;
        // without the drop, the registry would keep pointers to dead objects into the next test.
        minihost::registry_drop(&dummy_a_);
        minihost::registry_drop(&dummy_b_);
        // With an error_code the removal cannot throw out of TearDown; a directory that cannot be
        // removed does not fail the test.
        std::error_code ignored;
        fs::remove_all(tmp_, ignored);
    }

    /* No registration, module record or mapping of the module at path is
     * left. */
    ::testing::AssertionResult left_nothing_behind(const std::string &path) {
        // Passes on the message of registries_empty, which names the type still held. The whole
        // check makes sense only when no module is meant to remain, since it looks at all owners,
        // not just the module at path.
        if (::testing::AssertionResult empty = registries_empty(); !empty)
            return empty;
        if (!host_->modules().empty())
            return ::testing::AssertionFailure() << "the host still lists a module";
        if (still_loaded(path))
            return ::testing::AssertionFailure() << path << " is still mapped";
        return ::testing::AssertionSuccess();
    }

    /* Parses a configuration that outlives the call, as the host needs. */
    ConfigFile *config(const std::string &text) {
        // Each tree sits behind its own pointer, so the ConfigFile handed out earlier stays valid
        // when the vector grows. The file name given here is the one that shows up in expected
        // error texts.
        configs_.push_back(std::make_unique<cloak_test::ConfigText>(text, "loader.conf"));
        return configs_.back()->file();
    }

    std::unique_ptr<minihost::Host> host_;
    fs::path tmp_;
    std::vector<std::unique_ptr<cloak_test::ConfigText>> configs_;
    // Owners with no library behind them: the registry tests need only two distinct addresses to
    // tell registrations apart.
    Module dummy_a_, dummy_b_;
};

/* refusals */

enum class Source { Missing, Junk, Fake };

/* Where the host gives up on the module: while loading it, or while
 * starting it with a configuration once it was loaded. */
enum class Phase { Load, Start };

struct Refusal {
    const char *name;
    Source source;
    const char *variant; /* the fake module, for Source::Fake */
    Phase phase;
    const char *message; /* PATH stands for the module's path */
    bool prefix_only;    /* the rest is the dynamic loader's own text */
    bool unloaded;       /* Mod_Unload is owed: Mod_Init had started it */
};

// Each message holds PATH exactly once, which the test relies on when it substitutes the path.
// Only LoadFails owes Mod_Unload: its Mod_Init has succeeded by the time Mod_Load refuses, whereas
// in InitFails nothing was started.
const Refusal kRefusals[] = {
    {"MissingFile", Source::Missing, nullptr, Phase::Load, "cannot open module \"PATH\": ", true,
     false},
    {"JunkFile", Source::Junk, nullptr, Phase::Load, "cannot open module \"PATH\": ", true, false},
    {"NoTestEntry", Source::Fake, "no_test_entry", Phase::Load,
     "module \"PATH\" does not export Mod_Test", false, false},
    {"WrongVersion", Source::Fake, "wrong_version", Phase::Load,
     "module \"PATH\" is built for host version \"Quobbleton-5.9.9/SSL\", this host is "
     "\"Quobbleton-6.0.4.1/SSL/NOCHF\"",
     false, false},
    {"WrongInterface", Source::Fake, "wrong_interface", Phase::Load,
     "module \"PATH\" has module interface \"quobbleton-5\", this host needs \"quobbleton-6\"",
     false, false},
    {"TestFails", Source::Fake, "test_fails", Phase::Load, "module \"PATH\": Mod_Test failed",
     false, false},
    {"InitFails", Source::Fake, "init_fails", Phase::Start, "module \"PATH\": Mod_Init failed",
     false, false},
    {"LoadFails", Source::Fake, "load_fails", Phase::Start, "module \"PATH\": Mod_Load failed",
     false, true},
};

/* gtest would otherwise print the case as raw bytes */
void PrintTo(const Refusal &c, std::ostream *os) {
    *os << c.name;
}

class RefusedModule : public LoaderTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedModule, IsReportedAndLeavesNothingBehind) {
    const Refusal &c = GetParam();
    std::string path;
    switch (c.source) {
    case Source::Missing:
        path = (tmp_ / "absent.so").string();
        break;
    case Source::Junk:
        path = (tmp_ / "junk.so").string();
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the host opens the file.
        std::ofstream(path) << "this is a text file, not a module\n";
        break;
    case Source::Fake:
        path = fake_module(c.variant);
        // Without this, a fake module that was not built would show up as a confusing mismatch
        // between "cannot open" and the expected message.
        ASSERT_TRUE(fs::exists(path)) << path;
        break;
    }
    std::string message = c.message;
    // For a path /tmp/x/absent.so, the text becomes: cannot open module "/tmp/x/absent.so": and
    // the four characters of PATH are gone.
    message.replace(message.find("PATH"), 4, path);

    if (c.phase == Phase::Load) {
        EXPECT_EQ(host_->load_module(path), nullptr);
    } else {
        // These modules must pass loading, Mod_Test included, or the refusal would come from the
        // wrong phase.
        ASSERT_NE(host_->load_module(path), nullptr);
        EXPECT_FALSE(host_->run_config(config("set {\n    fake-setting yes;\n};\n")));
    }

    const auto &r = minihost::reports();
    // Fatal on purpose: the indexing below needs one entry, or two when Mod_Unload adds its own.
    ASSERT_EQ(r.size(), c.unloaded ? 2u : 1u);
    EXPECT_EQ(r[0].kind, Report::Kind::ConfigError);
    if (c.prefix_only) {
        // The dynamic loader's wording varies between systems, so only the host's part is
        // compared; the length check then proves that some reason follows it.
        EXPECT_EQ(r[0].text.substr(0, message.size()), message) << r[0].text;
        EXPECT_GT(r[0].text.size(), message.size()) << "no reason given";
    } else {
        EXPECT_EQ(r[0].text, message);
    }
    // The order matters too: the host reports the refusal first, and the module's own report from
    // Mod_Unload comes after it.
    if (c.unloaded) {
        EXPECT_EQ(r[1].event_id, "FAKE_UNLOADED");
    }
    EXPECT_TRUE(left_nothing_behind(path));
}

// The generator makes the row's name the test's suffix in place of an index. gtest requires such
// names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Loader, RefusedModule, ::testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

/* Unloading everything owes Mod_Unload to the modules Mod_Init started,
 * and to no other: a module only loaded, or only tested, is closed without
 * it, as a refused one is. */
struct Unloading {
    const char *name;
    const char *variant;
    // Cumulative: 2 runs the test phase as well, since the test body compares with >= at each
    // step.
    int phases;    /* 0: loaded; 1: and tested; 2: and started */
    bool unloaded; /* Mod_Unload called */
};

// The last two rows stop just before the phase in which their module would fail, so a module that
// never reached that phase must be closed as quietly as a good one.
const Unloading kUnloadings[] = {
    {"Loaded", "good", 0, false},
    {"Tested", "good", 1, false},
    {"Started", "good", 2, true},
    {"LoadedThatWouldFailToLoad", "load_fails", 0, false},
    {"TestedThatWouldFailToStart", "init_fails", 1, false},
};

void PrintTo(const Unloading &c, std::ostream *os) {
    *os << c.name;
}

class UnloadedModule : public LoaderTest, public ::testing::WithParamInterface<Unloading> {};

TEST_P(UnloadedModule, GetsModUnloadOnlyIfModInitRan) {
    const Unloading &c = GetParam();
    const std::string path = fake_module(c.variant);
    ASSERT_NE(host_->load_module(path), nullptr);
    ConfigFile *conf = config("set {\n    fake-setting yes;\n};\n");
    if (c.phases >= 1) {
        ASSERT_TRUE(host_->test_config(conf));
    }
    if (c.phases >= 2) {
        ASSERT_TRUE(host_->run_config(conf));
    }
    ASSERT_TRUE(minihost::reports().empty());

    host_->unload_all();
    const auto &r = minihost::reports();
    ASSERT_EQ(r.size(), c.unloaded ? 1u : 0u) << "Mod_Unload's report, or none";
    if (!r.empty()) {
        EXPECT_EQ(r[0].event_id, "FAKE_UNLOADED");
    }
    EXPECT_TRUE(left_nothing_behind(path));
}

INSTANTIATE_TEST_SUITE_P(Loader, UnloadedModule, ::testing::ValuesIn(kUnloadings),
                         [](const auto &info) { return std::string(info.param.name); });

/* Without this the TestFails case could pass with a module that never
 * registered anything. */
TEST_F(LoaderTest, FailingModTestDoesRegisterBeforeItFails) {
    // Opened directly, not through the host, which would clean up after the failure and hide the
    // registration this test wants to see. dummy_a_ stands in as the module's handle.
    void *dl = dlopen(fake_module("test_fails").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(dl, nullptr) << dlerror();
    auto mod_test = reinterpret_cast<ModuleEntryFunc>(dlsym(dl, "Mod_Test"));
    ASSERT_NE(mod_test, nullptr);
    ModuleInfo info{sizeof(ModuleInfo), 0, &dummy_a_};
    EXPECT_EQ(mod_test(&info), -1);
    const auto hooks = minihost::hooks_of(HOOKTYPE_CONFIGTEST);
    ASSERT_EQ(hooks.size(), 1u);
    EXPECT_EQ(hooks[0]->owner, &dummy_a_);
    // Must come before dlclose: the hook points at a function inside the library, which may be
    // unmapped by the close.
    minihost::registry_drop(&dummy_a_);
    dlclose(dl);
}

/* the one-cloaking-module rule */

TEST_F(LoaderTest, SecondCloakingModuleIsRefused) {
    Module *first = host_->load_module(kCloakModule);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(minihost::reports().empty());

    const fs::path copy = tmp_ / "cloak_md5.so";
    fs::copy_file(kCloakModule, copy);
    EXPECT_EQ(host_->load_module(copy.string()), nullptr);

    const auto &r = minihost::reports();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].kind, Report::Kind::Log);
    EXPECT_EQ(r[0].level, 4000);
    EXPECT_EQ(r[0].subsystem, "config");
    EXPECT_EQ(r[0].event_id, "CLOAK_MODULE_DUPLICATE");
    EXPECT_EQ(r[0].text, "cloak_md5: Error while trying to install callback.\n"
                         "Maybe you have multiple cloaking modules loaded? You can only load one!");
    EXPECT_EQ(r[1].kind, Report::Kind::ConfigError);
    EXPECT_EQ(r[1].text, "module \"" + copy.string() + "\": Mod_Test failed");
    EXPECT_FALSE(still_loaded(copy.string()));

    EXPECT_EQ(host_->modules(), std::vector<Module *>{first});
    for (int type : {CALLBACKTYPE_CLOAKKEYCSUM, CALLBACKTYPE_CLOAK}) {
        const Callback *cb = minihost::callback_find(type);
        ASSERT_NE(cb, nullptr) << "callback type " << type;
        EXPECT_EQ(cb->owner, first) << "callback type " << type;
    }
    for (int type : {HOOKTYPE_CONFIGTEST, HOOKTYPE_CONFIGPOSTTEST}) {
        const auto hooks = minihost::hooks_of(type);
        ASSERT_EQ(hooks.size(), 1u) << "hook type " << type;
        EXPECT_EQ(hooks[0]->owner, first) << "hook type " << type;
    }

    minihost::reports_clear();
    ASSERT_TRUE(host_->start(config(std::string("set {\n") + kKeysBlock + "};\n")));
    EXPECT_TRUE(minihost::reports().empty());
    EXPECT_STREQ(host_->cloak(kAddress, nullptr), kAddressCloak);
    EXPECT_EQ(std::string(host_->cloak(kHostName, nullptr)),
              std::string("cloaked") + kHostCloakTail);
}

/* Whether a caller must find the client's address for cloak(): only a
 * module that says, through CLOAK_IP_ONLY at 0, that it reads no client
 * record lets it skip that. */
TEST_F(LoaderTest, HostTellsWhenTheCloakMayReadTheClientAddress) {
    // With no cloaking callback the answer is the cautious one, true: a caller then looks up an
    // address that may not be needed instead of missing one that is.
    EXPECT_TRUE(host_->cloak_reads_client_ip()) << "no cloaking callback";

    ASSERT_NE(host_->load_module(kCloakModule), nullptr);
    ASSERT_TRUE(host_->start(config(std::string("set {\n") + kKeysBlock + "};\n")));
    EXPECT_FALSE(host_->cloak_reads_client_ip()) << "cloak-method host";
    host_->unload_all();

    ASSERT_NE(host_->load_module(kCloakModule), nullptr);
    ASSERT_TRUE(
        host_->start(config(std::string("set {\n") + kKeysBlock + "    cloak-method ip;\n};\n")));
    EXPECT_TRUE(host_->cloak_reads_client_ip()) << "cloak-method ip";
    host_->unload_all();

    // Loaded but never started: the answer depends on whether the module exports the symbol, not
    // on a configuration.
    ASSERT_NE(host_->load_module(fake_module("cloak_dies")), nullptr);
    EXPECT_TRUE(host_->cloak_reads_client_ip()) << "a module without CLOAK_IP_ONLY";
    host_->unload_all();
}

/* modules side by side and set directives */

TEST_F(LoaderTest, TwoDifferentModulesShareOneConfiguration) {
    Module *cloak = host_->load_module(kCloakModule);
    Module *fake = host_->load_module(fake_module("good"));
    ASSERT_NE(cloak, nullptr);
    ASSERT_NE(fake, nullptr);
    // Points into the fake module's own data, so it may be read only until unload_all below.
    auto *fake_runs = static_cast<int *>(dlsym(fake->dl, "fake_setting_runs"));
    ASSERT_NE(fake_runs, nullptr);

    ConfigFile *conf = config(std::string("set {\n    fake-setting yes;\n") + kKeysBlock + "};\n");
    EXPECT_TRUE(host_->test_config(conf));
    EXPECT_TRUE(host_->run_config(conf));
    EXPECT_TRUE(minihost::reports().empty());
    EXPECT_EQ(*fake_runs, 1);
    EXPECT_STREQ(host_->cloak(kAddress, nullptr), kAddressCloak);

    host_->unload_all();
    EXPECT_TRUE(registries_empty());
    EXPECT_FALSE(still_loaded(kCloakModule));
    EXPECT_FALSE(still_loaded(fake_module("good")));
}

/* fake-setting is claimed only while the module that knows it is loaded;
 * without it, it is the daemon's own directive, and never a fault. */
TEST_F(LoaderTest, UnclaimedSetDirectiveIsNeverAFaultEvenWhenStrict) {
    ASSERT_NE(host_->load_module(kCloakModule), nullptr);
    ConfigFile *conf = config(std::string("set {\n") + kKeysBlock + "    fake-setting yes;\n};\n");
    EXPECT_TRUE(host_->test_config(conf)) << "the daemon's own directive";
    EXPECT_TRUE(minihost::reports().empty());
    minihost::reports_clear();
    // The same tree is tested again with strict on, so the setting is the only difference between
    // the two passes.
    host_->set_strict(true);
    EXPECT_TRUE(host_->test_config(conf));
    EXPECT_TRUE(minihost::reports().empty());
}

TEST_F(LoaderTest, CloakPrefixIsTheHostsOwnDirective) {
    ASSERT_NE(host_->load_module(kCloakModule), nullptr);
    ASSERT_TRUE(host_->start(
        config(std::string("set {\n    cloak-prefix \"hidden\";\n") + kKeysBlock + "};\n")));
    EXPECT_TRUE(minihost::reports().empty());
    EXPECT_EQ(std::string(host_->cloak(kHostName, nullptr)),
              std::string("hidden") + kHostCloakTail);
}

TEST_F(LoaderTest, CloakPrefixNeedsAValue) {
    ASSERT_NE(host_->load_module(kCloakModule), nullptr);
    EXPECT_FALSE(host_->test_config(
        config(std::string("set {\n    cloak-prefix;\n") + kKeysBlock + "};\n")));
    EXPECT_EQ(cloak_test::config_errors(),
              std::vector<std::string>{"loader.conf:2: set::cloak-prefix: no value given"});
}

/* registries */

std::vector<std::string> run_calls;

// Records the call and returns 0, which leaves the entry unclaimed; the three functions differ
// only in the name they record, so run_calls shows the order.
int run_first(ConfigFile *, ConfigEntry *, int) {
    run_calls.push_back("first");
    return 0;
}
int run_second(ConfigFile *, ConfigEntry *, int) {
    run_calls.push_back("second");
    return 0;
}
int run_third(ConfigFile *, ConfigEntry *, int) {
    run_calls.push_back("third");
    return 0;
}

// Fills only the slot for functions returning int, as a run hook does; the cast changes the
// pointer's type to fit the slot.
Hook *add_run_hook(Module *owner, ConfigRunHook f) {
    return HookAddMain(owner, HOOKTYPE_CONFIGRUN, 0, minihost::function_as<HostIntFunc>(f), nullptr,
                       nullptr, nullptr);
}

TEST_F(LoaderTest, OutOfRangeTypesAreRefused) {
    const HostVoidFunc f = minihost::function_as<HostVoidFunc>(run_first);
    // -1 and the count sit just outside the valid range on either side; the INT limits catch
    // arithmetic on the type before it is checked. The function passed is a real one, so the type
    // is the only ground for refusal. The lookups have to withstand the same values.
    for (int type : {-1, int{CALLBACKTYPE_COUNT}, INT_MAX, INT_MIN}) {
        EXPECT_EQ(CallbackAddMain(&dummy_a_, type, nullptr, f, nullptr, nullptr, nullptr), nullptr)
            << "callback type " << type;
        EXPECT_EQ(minihost::callback_find(type), nullptr) << "callback type " << type;
    }
    for (int type : {-1, int{HOOKTYPE_COUNT}, INT_MAX, INT_MIN}) {
        EXPECT_EQ(HookAddMain(&dummy_a_, type, 0, nullptr, f, nullptr, nullptr), nullptr)
            << "hook type " << type;
        EXPECT_TRUE(minihost::hooks_of(type).empty()) << "hook type " << type;
    }
    EXPECT_TRUE(registries_empty());
}

TEST_F(LoaderTest, HooksRunInOrderAndDropTakesTheOwners) {
    ASSERT_NE(add_run_hook(&dummy_a_, run_first), nullptr);
    ASSERT_NE(add_run_hook(&dummy_b_, run_second), nullptr);
    ASSERT_NE(add_run_hook(&dummy_a_, run_third), nullptr);
    ASSERT_NE(CallbackAddMain(&dummy_a_, CALLBACKTYPE_CLOAK, nullptr,
                              minihost::function_as<HostVoidFunc>(run_first), nullptr, nullptr,
                              nullptr),
              nullptr);
    ASSERT_NE(CallbackAddMain(&dummy_b_, CALLBACKTYPE_CLOAKKEYCSUM, nullptr,
                              minihost::function_as<HostVoidFunc>(run_second), nullptr, nullptr,
                              nullptr),
              nullptr);
    ModuleSetOptions(&dummy_a_, MOD_OPT_PERM, 1);
    ModuleSetOptions(&dummy_b_, MOD_OPT_PERM, 1);

    ConfigFile *conf = config("set {\n    probe;\n};\n");
    run_calls.clear();
    EXPECT_TRUE(host_->run_config(conf));
    EXPECT_EQ(run_calls, (std::vector<std::string>{"first", "second", "third"}));

    minihost::registry_drop(&dummy_a_);
    run_calls.clear();
    EXPECT_TRUE(host_->run_config(conf));
    EXPECT_EQ(run_calls, std::vector<std::string>{"second"});
    EXPECT_EQ(minihost::callback_find(CALLBACKTYPE_CLOAK), nullptr);
    const Callback *kept = minihost::callback_find(CALLBACKTYPE_CLOAKKEYCSUM);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->owner, &dummy_b_);
    EXPECT_EQ(minihost::module_option(&dummy_a_, MOD_OPT_PERM), 0);
    EXPECT_EQ(minihost::module_option(&dummy_b_, MOD_OPT_PERM), 1);
}

} // namespace
