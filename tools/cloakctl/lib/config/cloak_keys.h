/*
 * cloak_keys.h - the set::cloak-keys blocks of a configuration, and the
 * three keys the module takes from them: the entries of the last block,
 * which replaces the keys of any block before it.
 *
 * The keys are secrets: a CloakKeys is wiped when it goes, and nothing
 * that holds one prints it.
 */
#ifndef CLOAKCTL_CLOAK_KEYS_H
#define CLOAKCTL_CLOAK_KEYS_H

#include <cstring>
#include <string>

#include "quobbleton.h"

namespace cloakctl {

struct CloakKeys {
    std::string key[3];

    CloakKeys() = default;
    CloakKeys(const CloakKeys &) = default;
    CloakKeys &operator=(const CloakKeys &) = default;
    ~CloakKeys();
};

/* Calls f(block) for every set::cloak-keys block, in reading order. */
template <typename F> void for_each_keys_block(const ConfigFile *config, F f) {
    for (const ConfigEntry *top = config ? config->entries : nullptr; top; top = top->next) {
        if (!top->name || std::strcmp(top->name, "set") != 0)
            continue;
        for (const ConfigEntry *block = top->children; block; block = block->next)
            if (block->name && std::strcmp(block->name, "cloak-keys") == 0)
                f(block);
    }
}

/* The names of the first three entries of the last set::cloak-keys
 * block; false when there is no block or it has fewer than three named
 * entries. */
bool applied_keys(const ConfigFile *config, CloakKeys *keys);

} // namespace cloakctl

#endif /* CLOAKCTL_CLOAK_KEYS_H */
