/*
 * host_settings.h - the host's own set directives (kept in iConf), their
 * defaults, and how the host tests and applies them.
 *
 *   set::cloak-prefix TEXT   leads every host-name cloak. Refused without a
 *                            value and with control bytes or white space,
 *                            which would break every line a cloak is shown
 *                            in. An empty prefix draws a warning (every
 *                            host-name cloak then begins with "-"), as does
 *                            a prefix so long that a host-name cloak
 *                            (63 characters at most) keeps fewer than 8
 *                            hexadecimal digits draws a warning.
 */
#ifndef MINIHOST_HOST_SETTINGS_H
#define MINIHOST_HOST_SETTINGS_H

#include <span>
#include <string_view>

#include "quobbleton.h"

namespace minihost {

/* set::cloak-prefix when the configuration gives none */
constexpr const char *kDefaultCloakPrefix = "cloaked";

/* Puts every setting back to its default. */
void settings_reset();

/* Sets the cloak prefix to a copy of text; the host owns the copy. */
void settings_set_cloak_prefix(const char *text);

/* The names of the host's own set directives. */
std::span<const std::string_view> host_directive_names();
bool is_host_directive(const ConfigEntry *ce);

/* Tests one of the host's directives: the faults reported (config_error);
 * warnings go to the reports too. */
int test_host_directive(const ConfigEntry *ce);

/* Applies one of the host's directives from a tested configuration. */
void apply_host_directive(const ConfigEntry *ce);

} // namespace minihost

#endif /* MINIHOST_HOST_SETTINGS_H */
