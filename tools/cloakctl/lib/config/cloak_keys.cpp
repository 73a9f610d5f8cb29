/*
 * cloak_keys.cpp - the keys of the block the daemon uses, and keys wiped
 * when they go.
 */
#include "config/cloak_keys.h"

#include "config_walk.h"
#include "secret_wipe.h"

namespace cloakctl {

CloakKeys::~CloakKeys() {
    for (std::string &k : key)
        minihost::wipe_secret(k);
}

bool applied_keys(const ConfigFile *config, CloakKeys *keys) {
    const ConfigEntry *used = minihost::keys_block_used(config);
    int n = 0;
    for (const ConfigEntry *e = used ? used->children : nullptr; e && n < 3; e = e->next, n++) {
        if (!e->name)
            return false;
        keys->key[n] = e->name;
    }
    return n == 3;
}

} // namespace cloakctl
