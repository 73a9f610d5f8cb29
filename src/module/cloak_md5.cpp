/*
 * cloak_md5.cpp - the module's face towards the host: descriptor records
 * and the four entry points, which register the callbacks and hooks and
 * release the keys at unload.
 */
#include <cstdlib>

#include "cloak_keys.h"
#include "cloak_md5.h"

namespace {

constexpr const char *kDuplicateModule =
    "cloak_md5: Error while trying to install callback.\n"
    "Maybe you have multiple cloaking modules loaded? You can only load one!";

#if defined(__clang__)
constexpr int32_t kCompilerVersion =
    __clang_major__ * 65536 + __clang_minor__ * 256 + __clang_patchlevel__;
#elif defined(__GNUC__)
constexpr int32_t kCompilerVersion = __GNUC__ * 65536 + __GNUC_MINOR__ * 256 + __GNUC_PATCHLEVEL__;
#else
#error "no compiler version macros for this compiler"
#endif

Module *module_handle(const ModuleInfo *modinfo) {
    return modinfo ? modinfo->handle : nullptr;
}

/* Registration slots are typed by return kind only; a function with
 * parameters goes in by way of void (*)(void), the one pointer type every
 * function pointer converts through, and the host casts it back by type. */
template <typename Slot, typename F> Slot as_slot(F f) {
    return reinterpret_cast<Slot>(reinterpret_cast<HostVoidFunc>(f));
}

void free_key(char **slot) {
    free(*slot);
    *slot = nullptr;
}

/* Each function the host calls by a type number has the type the host's
 * interface gives that number: a function of another signature does not
 * convert, and the module does not build. */
[[maybe_unused]] constexpr CloakKeyChecksumCallback kChecksumCallback = cloakcsum;
[[maybe_unused]] constexpr CloakCallback kCloakCallback = hidehost;
[[maybe_unused]] constexpr ConfigTestHook kTestHook = cloak_config_test;
[[maybe_unused]] constexpr ConfigPostTestHook kPostTestHook = cloak_config_posttest;
[[maybe_unused]] constexpr ConfigRunHook kRunHook = cloak_config_run;
[[maybe_unused]] constexpr ModuleEntryFunc kEntryPoints[] = {Mod_Test, Mod_Init};
[[maybe_unused]] constexpr ModulePhaseFunc kPhases[] = {Mod_Load, Mod_Unload};

} // namespace

const ModuleHeader Mod_Header = {
    "cloak_md5",                 /* name */
    "1.0",                       /* version */
    "Old cloaking module (MD5)", /* description */
    "Quobbleton Team",           /* author */
    QUOBBLETON_MODULE_INTERFACE, /* module-interface tag */
};

const char Mod_Version[29] = QUOBBLETON_VERSION;

const int32_t compiler_version = kCompilerVersion;

/*
 * The checksum callback goes first: a host refuses it when another cloaking
 * module already holds it, and then nothing else may be registered.
 */
int Mod_Test(ModuleInfo *modinfo) {
    Module *handle = module_handle(modinfo);

    if (!CallbackAddMain(handle, CALLBACKTYPE_CLOAKKEYCSUM, nullptr, nullptr, nullptr, cloakcsum,
                         nullptr)) {
        do_zemrik_log(LOG_LEVEL_ERROR, "config", "CLOAK_MODULE_DUPLICATE", nullptr,
                      kDuplicateModule, nullptr);
        return -1;
    }
    if (!CallbackAddMain(handle, CALLBACKTYPE_CLOAK, nullptr, nullptr, nullptr,
                         as_slot<HostTextFunc>(hidehost), nullptr)) {
        /* The text is the whole format: a literal, so it is checked as one. */
        config_error("cloak_md5: Error while trying to install cloaking callback!");
        return -1;
    }
    HookAddMain(handle, HOOKTYPE_CONFIGTEST, 0, as_slot<HostIntFunc>(cloak_config_test), nullptr,
                nullptr, nullptr);
    HookAddMain(handle, HOOKTYPE_CONFIGPOSTTEST, 0, as_slot<HostIntFunc>(cloak_config_posttest),
                nullptr, nullptr, nullptr);
    return 0;
}

int Mod_Init(ModuleInfo *modinfo) {
    Module *handle = module_handle(modinfo);

    if (handle)
        ModuleSetOptions(handle, MOD_OPT_PERM, 1);
    HookAddMain(handle, HOOKTYPE_CONFIGRUN, 0, as_slot<HostIntFunc>(cloak_config_run), nullptr,
                nullptr, nullptr);
    return 0;
}

int Mod_Load(int) {
    return 0;
}

/* Every slot that holds a text is released, whichever slots are empty. */
int Mod_Unload(int) {
    free_key(&cloak::cloak_key1);
    free_key(&cloak::cloak_key2);
    free_key(&cloak::cloak_key3);
    cloak::note_key_lengths();
    return 0;
}
