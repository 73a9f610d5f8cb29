/*
 * host_settings.cpp - iConf, the settings record modules read, and the
 * host's own set directives that fill it.
 */
#include "host_settings.h"

#include <string>

#include "quobbleton.h"

namespace {

std::string cloak_prefix = MINIHOST_DEFAULT_CLOAK_PREFIX;

} // namespace

extern "C" {
Configuration iConf = {cloak_prefix.data()};
}

namespace minihost {

void settings_reset() {
    settings_set_cloak_prefix(MINIHOST_DEFAULT_CLOAK_PREFIX);
}

void settings_set_cloak_prefix(const char *text) {
    cloak_prefix = text ? text : "";
    iConf.cloak_prefix = cloak_prefix.data();
}

} // namespace minihost
