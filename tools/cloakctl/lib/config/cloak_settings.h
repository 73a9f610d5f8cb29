/*
 * cloak_settings.h - what decides every cloak a started host makes: the
 * key checksum (never a key), the cloak method and the cloak prefix. Two
 * servers with the same three cloak alike.
 */
#ifndef CLOAKCTL_CLOAK_SETTINGS_H
#define CLOAKCTL_CLOAK_SETTINGS_H

#include <string>

#include "module_loader.h"

namespace cloakctl {

struct CloakSettings {
    std::string checksum; /* empty when no module gave one */
    std::string method;   /* "ip", "host", or "(none)" */
    std::string prefix;   /* quoted */
};

/* The settings of a host whose configuration ran. */
CloakSettings cloak_settings(minihost::Host &host);

inline bool cloak_alike(const CloakSettings &a, const CloakSettings &b) {
    return a.checksum == b.checksum && a.method == b.method && a.prefix == b.prefix;
}

} // namespace cloakctl

#endif /* CLOAKCTL_CLOAK_SETTINGS_H */
