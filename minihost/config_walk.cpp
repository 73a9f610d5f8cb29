/*
 * config_walk.cpp - the keys block the daemon uses.
 */
#include "config_walk.h"

namespace minihost {

const ConfigEntry *keys_block_used(const ConfigFile *conf) {
    const ConfigEntry *used = nullptr;
    for (const auto step : set_entries(conf, "cloak-keys"))
        used = step.entry;
    return used;
}

} // namespace minihost
