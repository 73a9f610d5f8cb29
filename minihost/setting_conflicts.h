/*
 * setting_conflicts.h - settings that the daemon reads without complaint
 * but that change every cloak on the network, each named with every place
 * concerned and the one the daemon uses:
 *
 *   - set::cloak-keys given more than once: the last block read wins, so
 *     an old and a new keys file both included give the later one's keys;
 *   - set::cloak-method or set::cloak-prefix given more than once with
 *     different values: a cloak-method ip anywhere holds once it is read,
 *     and the last cloak-prefix wins;
 *   - loadmodule entries of which none names a loaded module: the daemon
 *     will not load it, and its clients keep their real hosts. A module's
 *     name is the last path component of the entry's value, with or
 *     without ".so";
 *   - a loadmodule entry for another cloaking module (a name beginning
 *     with "cloak") before the entry of the module that holds the cloaking
 *     callback: the daemon loads modules in order, the first cloaking
 *     module takes the callback and the daemon refuses the second.
 *
 * Each is one warning (reports.h) at the place the daemon uses, or at the
 * first loadmodule entry.
 */
#ifndef MINIHOST_SETTING_CONFLICTS_H
#define MINIHOST_SETTING_CONFLICTS_H

#include <string>
#include <vector>

#include "quobbleton.h"

namespace minihost {

/* Warns about the configuration's conflicting settings; module_names are
 * the names of the loaded modules (their descriptors' first text). */
void report_setting_conflicts(const ConfigFile *conf, const std::vector<std::string> &module_names);

} // namespace minihost

#endif /* MINIHOST_SETTING_CONFLICTS_H */
