/*
 * cloak_settings.cpp - the settings read back from the host and its
 * modules.
 */
#include "config/cloak_settings.h"

#include "cli/quoted_text.h"

namespace cloakctl {

CloakSettings cloak_settings(minihost::Host &host) {
    const char *checksum = host.key_checksum();
    const char *method = host.cloak_method();
    return {checksum ? checksum : "", method ? method : "(none)",
            quoted(iConf.cloak_prefix ? iConf.cloak_prefix : "")};
}

} // namespace cloakctl
