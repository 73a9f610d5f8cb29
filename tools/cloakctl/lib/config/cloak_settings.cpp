/*
 * cloak_settings.cpp - the settings read back from the host and its
 * modules.
 */
#include "config/cloak_settings.h"

#include "cli/quoted_text.h"

namespace cloakctl {

CloakSettings cloak_settings(minihost::Host &host, const ConfigFile *config) {
    const char *checksum = host.key_checksum();
    const char *method = host.cloak_method();
    CloakSettings settings;
    settings.checksum = checksum ? checksum : "";
    settings.method = method ? method : "(none)";
    settings.prefix = quoted(host.cloak_prefix());
    applied_keys(config, &settings.keys);
    return settings;
}

} // namespace cloakctl
