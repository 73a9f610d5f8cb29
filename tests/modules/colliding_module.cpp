/*
 * colliding_module.cpp - a cloaking module whose components collide on
 * purpose, for the tests of cloakctl's searches: it cloaks in the module's
 * three forms, but with components so small and simple that many
 * networks share one, and the tests can work out every answer by hand.
 *
 * seed is FNV-1a (32 bits) of the three keys joined by '\n'; m = seed | 1.
 *
 *   IPv4 a.b.c.d    third  ((a << 8 | b) * m mod 2^16) >> 4
 *                            16 /16s share each value, grouped by the keys
 *                   second (a << 16 | b << 8 | c) ^ seed
 *                   first  (a << 24 | b << 16 | c << 8 | (d & 0x7f)) ^ seed
 *                            d and d + 128 share it, whatever the keys
 *   IPv6 g1:...:g8  third  ((g4 * m mod 2^16) >> 4) | ((g1 ^ g2 ^ g3) << 12)
 *                   second g5 ^ seed, first g6 ^ seed
 *   host names      PREFIX-SEED, and the text after the first '.'
 *
 * With "crash" as its first key, cloaking 10.0.0.0 kills the process, as
 * a fault in a module would: the worker that meets it must be named.
 */
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "quobbleton.h"

namespace {

std::uint32_t seed = 0;
bool crash = false;
char result[128];

template <typename Slot, typename F> Slot as_slot(F f) {
    return reinterpret_cast<Slot>(reinterpret_cast<HostVoidFunc>(f));
}

void fnv(std::uint32_t *h, const char *text) {
    for (const char *p = text; *p; p++) {
        *h ^= static_cast<unsigned char>(*p);
        *h *= 16777619u;
    }
}

char *cloak(Client *, const char *host) {
    const std::uint32_t m = seed | 1;
    unsigned a[8] = {};
    if (crash && std::strcmp(host, "10.0.0.0") == 0)
        std::raise(SIGKILL);
    if (is_valid_ip(host) == 4) {
        std::sscanf(host, "%u.%u.%u.%u", &a[0], &a[1], &a[2], &a[3]);
        const std::uint32_t third = (((a[0] << 8 | a[1]) * m) & 0xffff) >> 4;
        const std::uint32_t second = (a[0] << 16 | a[1] << 8 | a[2]) ^ seed;
        const std::uint32_t first = (a[0] << 24 | a[1] << 16 | a[2] << 8 | (a[3] & 0x7f)) ^ seed;
        std::snprintf(result, sizeof result, "%X.%X.%X.IP", first, second, third);
    } else if (is_valid_ip(host) == 6) {
        std::sscanf(host, "%x:%x:%x:%x:%x:%x:%x:%x", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5],
                    &a[6], &a[7]);
        const std::uint32_t third = (((a[3] * m) & 0xffff) >> 4) | ((a[0] ^ a[1] ^ a[2]) & 0xffff)
                                                                       << 12;
        std::snprintf(result, sizeof result, "%X:%X:%X:IP", a[5] ^ seed, a[4] ^ seed, third);
    } else {
        const char *dot = std::strchr(host, '.');
        std::snprintf(result, sizeof result, "%s-%X%s", iConf.cloak_prefix, seed, dot ? dot : "");
    }
    return result;
}

bool is_keys(const ConfigEntry *ce, int type) {
    return type == CONFIG_CLOAKKEYS && ce;
}

} // namespace

extern "C" {

extern const ModuleHeader Mod_Header;
extern const char Mod_Version[];

const ModuleHeader Mod_Header = {
    "colliding", "0.1", "Search test module", "cloak_md5 tests", QUOBBLETON_MODULE_INTERFACE,
};

const char Mod_Version[] = QUOBBLETON_VERSION;

int colliding_config_test(ConfigFile *, ConfigEntry *ce, int type, int *errs) {
    if (!is_keys(ce, type))
        return 0;
    *errs = 0;
    return 1;
}

int colliding_config_run(ConfigFile *, ConfigEntry *ce, int type) {
    if (!is_keys(ce, type))
        return 0;
    seed = 2166136261u;
    bool first = true;
    crash = ce->children && ce->children->name && std::strcmp(ce->children->name, "crash") == 0;
    for (const ConfigEntry *key = ce->children; key; key = key->next) {
        if (!first)
            fnv(&seed, "\n");
        fnv(&seed, key->name ? key->name : "");
        first = false;
    }
    return 1;
}

int Mod_Test(ModuleInfo *modinfo) {
    Module *handle = modinfo ? modinfo->handle : nullptr;
    HookAddMain(handle, HOOKTYPE_CONFIGTEST, 0, as_slot<HostIntFunc>(colliding_config_test),
                nullptr, nullptr, nullptr);
    return CallbackAddMain(handle, CALLBACKTYPE_CLOAK, nullptr, nullptr, nullptr,
                           as_slot<HostTextFunc>(cloak), nullptr)
               ? 0
               : -1;
}

int Mod_Init(ModuleInfo *modinfo) {
    HookAddMain(modinfo ? modinfo->handle : nullptr, HOOKTYPE_CONFIGRUN, 0,
                as_slot<HostIntFunc>(colliding_config_run), nullptr, nullptr, nullptr);
    return 0;
}

int Mod_Load(int) {
    return 0;
}

int Mod_Unload(int) {
    return 0;
}

} // extern "C"
