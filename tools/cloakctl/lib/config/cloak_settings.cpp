/*
 * cloak_settings.cpp - the settings read back from the host and its
 * modules.
 */
#include "cloak_settings.h"

#include "quoted_text.h"

namespace cloakctl {
namespace {

const char *method_of(const minihost::Host &host) {
    for (const Module *m : host.modules())
        if (m->ip_only)
            return *m->ip_only ? "ip" : "host";
    return "(none)";
}

} // namespace

CloakSettings cloak_settings(minihost::Host &host) {
    const char *checksum = host.key_checksum();
    return {checksum ? checksum : "", method_of(host),
            quoted(iConf.cloak_prefix ? iConf.cloak_prefix : "")};
}

} // namespace cloakctl
