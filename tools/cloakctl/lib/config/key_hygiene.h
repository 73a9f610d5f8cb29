/*
 * key_hygiene.h - warnings about keys that are not secret, beside the
 * module's own verdict on them. Whoever knows a network's keys recovers an
 * IPv4 address from its cloak in milliseconds (the /16, /24 and last
 * components can be tried one after another), so each of these undoes the
 * cloaking:
 *
 *   - a key that is published: it stands in the examples or documentation
 *     that come with cloak_md5, or is a plain placeholder (see
 *     kPlaceholders in key_hygiene.cpp);
 *   - a key shorter than kMinSecretKeyLength characters;
 *   - a key containing ':', the character that joins the keys in the key
 *     checksum: differently cloaking servers can then show one checksum;
 *   - a file holding a keys block that grants any permission to other
 *     users.
 *
 * The warnings go to the host's reports, with the file and line of the key
 * or block, and never show a key.
 */
#ifndef CLOAKCTL_KEY_HYGIENE_H
#define CLOAKCTL_KEY_HYGIENE_H

#include <cstddef>
#include <string>
#include <vector>

#include "quobbleton.h"

namespace cloakctl {

constexpr std::size_t kMinSecretKeyLength = 16;

/* Warns about every set::cloak-keys block of the configuration. */
void check_key_hygiene(const ConfigFile *config);

/* Every text of every set::cloak-keys block (each entry's name, and its
 * value if it has one): what no report may show. */
std::vector<std::string> configured_keys(const ConfigFile *config);

} // namespace cloakctl

#endif /* CLOAKCTL_KEY_HYGIENE_H */
