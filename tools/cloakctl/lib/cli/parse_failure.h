/*
 * parse_failure.h - how the input parsers give up: the reason into the
 * caller's error text (when it wants one) and false.
 */
#ifndef CLOAKCTL_PARSE_FAILURE_H
#define CLOAKCTL_PARSE_FAILURE_H

#include <string>

namespace cloakctl {

inline bool reject(std::string *error, std::string reason) {
    if (error)
        *error = std::move(reason);
    return false;
}

} // namespace cloakctl

#endif /* CLOAKCTL_PARSE_FAILURE_H */
