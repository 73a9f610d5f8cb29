/*
 * cloak_settings.h - what decides every cloak a started host makes: the
 * keys, the cloak method and the cloak prefix. Two servers with the same
 * three cloak alike. The keys are never shown: the key checksum stands
 * for them, but keys holding ':' (the checksum's separator) can share one
 * checksum and cloak differently, so the keys themselves are compared.
 */
#ifndef CLOAKCTL_CLOAK_SETTINGS_H
#define CLOAKCTL_CLOAK_SETTINGS_H

#include <string>

#include "config/cloak_keys.h"
#include "module_loader.h"

namespace cloakctl {

struct CloakSettings {
    std::string checksum; /* empty when no module gave one */
    std::string method;   /* "ip", "host", or "(none)" */
    std::string prefix;   /* quoted */
    CloakKeys keys;       /* the keys applied; never shown */
};

/* The settings of a host whose configuration ran. */
CloakSettings cloak_settings(minihost::Host &host, const ConfigFile *config);

inline bool same_keys(const CloakSettings &a, const CloakSettings &b) {
    for (int i = 0; i < 3; i++)
        if (a.keys.key[i] != b.keys.key[i])
            return false;
    return true;
}

inline bool cloak_alike(const CloakSettings &a, const CloakSettings &b) {
    return a.checksum == b.checksum && same_keys(a, b) && a.method == b.method &&
           a.prefix == b.prefix;
}

} // namespace cloakctl

#endif /* CLOAKCTL_CLOAK_SETTINGS_H */
