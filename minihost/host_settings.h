/*
 * host_settings.h - the host's own set directives (kept in iConf) and
 * their defaults.
 */
#ifndef MINIHOST_HOST_SETTINGS_H
#define MINIHOST_HOST_SETTINGS_H

/* set::cloak-prefix when the configuration gives none */
#define MINIHOST_DEFAULT_CLOAK_PREFIX "cloaked"

#ifdef __cplusplus
namespace minihost {

/* Puts every setting back to its default. */
void settings_reset();

/* Sets the cloak prefix to a copy of text; the host owns the copy. */
void settings_set_cloak_prefix(const char *text);

} // namespace minihost
#endif

#endif /* MINIHOST_HOST_SETTINGS_H */
