/*
 * cloak_keys.cpp - the last keys block read, and keys wiped when they go.
 */
#include "config/cloak_keys.h"

#include "secret_wipe.h"

namespace cloakctl {

CloakKeys::~CloakKeys() {
    for (std::string &k : key)
        minihost::wipe_secret(k);
}

bool applied_keys(const ConfigFile *config, CloakKeys *keys) {
    const ConfigEntry *last = nullptr;
    for_each_keys_block(config, [&](const ConfigEntry *block) { last = block; });
    int n = 0;
    for (const ConfigEntry *e = last ? last->children : nullptr; e && n < 3; e = e->next, n++) {
        if (!e->name)
            return false;
        keys->key[n] = e->name;
    }
    return n == 3;
}

} // namespace cloakctl
