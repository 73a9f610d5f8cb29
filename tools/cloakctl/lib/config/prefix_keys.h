/*
 * prefix_keys.h - a cloak prefix that holds a key. Every host-name cloak
 * begins with the prefix, and cloaks are what the network shows to all: a
 * prefix equal to a key, or containing one (in any letter case, as the
 * reports mask keys), publishes that key on every client. No cloak with
 * such a prefix can be shown without its key, so the configuration is
 * refused on every command, and nothing that would show a cloak runs.
 */
#ifndef CLOAKCTL_PREFIX_KEYS_H
#define CLOAKCTL_PREFIX_KEYS_H

#include "quobbleton.h"

namespace cloakctl {

/* Reports (config_error, with the prefix's place) every set::cloak-prefix
 * that holds a text of any set::cloak-keys block, and the host's default
 * prefix when none is given; the faults found. */
int check_prefix_keys(const ConfigFile *config);

} // namespace cloakctl

#endif /* CLOAKCTL_PREFIX_KEYS_H */
