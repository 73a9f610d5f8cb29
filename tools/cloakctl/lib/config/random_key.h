/*
 * random_key.h - new cloak keys from the operating system's cryptographic
 * random source. A key must never be fixed or derived from the time: anyone
 * who can guess the keys can undo every cloak.
 */
#ifndef CLOAKCTL_RANDOM_KEY_H
#define CLOAKCTL_RANDOM_KEY_H

#include <cstddef>
#include <string>

namespace cloakctl {

/* Long enough to be far out of reach of a search, short enough for the
 * module's limit of 99 characters. */
constexpr std::size_t kGeneratedKeyLength = 48;

/* Fills *key with kGeneratedKeyLength characters from A-Z, a-z and 0-9,
 * each equally likely, and with at least one of each class, as the module's
 * configuration test requires. False with errno set when the random source
 * fails. */
bool random_key(std::string *key);

} // namespace cloakctl

#endif /* CLOAKCTL_RANDOM_KEY_H */
