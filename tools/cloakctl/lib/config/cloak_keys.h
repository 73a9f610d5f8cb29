/*
 * cloak_keys.h - the three keys the module takes from a configuration's
 * set::cloak-keys blocks: the entries of the block the daemon uses
 * (minihost's config_walk.h says which).
 *
 * The keys are secrets: a CloakKeys is wiped when it goes, and nothing
 * that holds one prints it.
 */
#ifndef CLOAKCTL_CLOAK_KEYS_H
#define CLOAKCTL_CLOAK_KEYS_H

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

/* The names of the first three entries of the set::cloak-keys block the
 * daemon uses; false when there is no block or it has fewer than three
 * named entries. */
bool applied_keys(const ConfigFile *config, CloakKeys *keys);

} // namespace cloakctl

#endif /* CLOAKCTL_CLOAK_KEYS_H */
