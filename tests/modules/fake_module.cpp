/*
 * fake_module.cpp - tiny modules for the loader tests, one per FAKE_* macro:
 * six that the loader must refuse for one reason each (four when it loads
 * them, two when it starts them), and FAKE_GOOD, a correct module that
 * claims set::fake-setting and can sit beside cloak_md5.
 * FAKE_CLOAK_DIES also installs a cloaking callback that answers
 * "fake:TEXT" and kills its own process when the text is "die", as a
 * crashing module would, or leaves its process almost no more memory when
 * the text is "starve": cloakctl's workers must report both.
 *
 * The two that fail to start, and FAKE_GOOD, log FAKE_UNLOADED from
 * Mod_Unload, so a test can tell whether the host called it.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "quobbleton.h"

#if defined(FAKE_WRONG_VERSION)
#define FAKE_HOST_VERSION "Quobbleton-5.9.9/SSL"
#else
#define FAKE_HOST_VERSION QUOBBLETON_VERSION
#endif

#if defined(FAKE_WRONG_INTERFACE)
#define FAKE_INTERFACE "quobbleton-5"
#else
#define FAKE_INTERFACE QUOBBLETON_MODULE_INTERFACE
#endif

namespace {

/* The registration slots take a function only by way of void (*)(void). */
template <typename Slot, typename F> Slot as_slot(F f) {
    return reinterpret_cast<Slot>(reinterpret_cast<HostVoidFunc>(f));
}

Module *module_handle(const ModuleInfo *modinfo) {
    return modinfo ? modinfo->handle : nullptr;
}

bool is_fake_setting(const ConfigEntry *ce, int type) {
    return type == CONFIG_SET && ce && ce->name && strcmp(ce->name, "fake-setting") == 0;
}

#if defined(FAKE_CLOAK_DIES)
/* Caps the process's address space at what it uses now and a little more
 * (room for its stack to grow), so its next large allocation fails. */
void starve() {
    unsigned long pages = 0;
    if (FILE *f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%lu", &pages) != 1)
            pages = 0;
        fclose(f);
    }
    if (pages == 0)
        raise(SIGKILL); /* the test would wait for a failure that never comes */
    const rlim_t cap = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64 << 10);
    const rlimit limit{cap, cap};
    setrlimit(RLIMIT_AS, &limit);
}
#endif

} // namespace

extern "C" {

/* const objects need external linkage spelled out to be exported */
extern const ModuleHeader Mod_Header;
extern const char Mod_Version[];

/* How often the run hook applied set::fake-setting; read by the tests. */
int fake_setting_runs = 0;

const ModuleHeader Mod_Header = {
    "fake", "0.1", "Loader test module", "cloak_md5 tests", FAKE_INTERFACE,
};

const char Mod_Version[] = FAKE_HOST_VERSION;

int fake_config_test(ConfigFile *, ConfigEntry *ce, int type, int *errs) {
    if (!is_fake_setting(ce, type))
        return 0;
    *errs = 0;
    return 1;
}

int fake_config_run(ConfigFile *, ConfigEntry *ce, int type) {
    if (!is_fake_setting(ce, type))
        return 0;
    fake_setting_runs++;
    return 1;
}

#if defined(FAKE_CLOAK_DIES)
char *fake_cloak(Client *, const char *host) {
    static char cloak[600];
    if (host && strcmp(host, "die") == 0)
        raise(SIGKILL);
    if (host && strcmp(host, "starve") == 0)
        starve();
    snprintf(cloak, sizeof cloak, "fake:%s", host ? host : "");
    return cloak;
}
#endif

#if !defined(FAKE_NO_TEST_ENTRY)
int Mod_Test(ModuleInfo *modinfo) {
    HookAddMain(module_handle(modinfo), HOOKTYPE_CONFIGTEST, 0,
                as_slot<HostIntFunc>(fake_config_test), nullptr, nullptr, nullptr);
#if defined(FAKE_CLOAK_DIES)
    CallbackAddMain(module_handle(modinfo), CALLBACKTYPE_CLOAK, nullptr, nullptr, nullptr,
                    as_slot<HostTextFunc>(fake_cloak), nullptr);
#endif
#if defined(FAKE_TEST_FAILS)
    /* the registration above must not outlive the refusal */
    return -1;
#else
    return 0;
#endif
}
#endif

int Mod_Init(ModuleInfo *modinfo) {
    HookAddMain(module_handle(modinfo), HOOKTYPE_CONFIGRUN, 0,
                as_slot<HostIntFunc>(fake_config_run), nullptr, nullptr, nullptr);
#if defined(FAKE_INIT_FAILS)
    /* the run hook above must not outlive the refusal */
    return -1;
#else
    return 0;
#endif
}

int Mod_Load(int) {
#if defined(FAKE_LOAD_FAILS)
    return -1;
#else
    return 0;
#endif
}

int Mod_Unload(int) {
#if defined(FAKE_INIT_FAILS) || defined(FAKE_LOAD_FAILS) || defined(FAKE_GOOD)
    do_zemrik_log(LOG_LEVEL_INFO, "fake", "FAKE_UNLOADED", nullptr, "Mod_Unload called", nullptr);
#endif
    return 0;
}

} // extern "C"
