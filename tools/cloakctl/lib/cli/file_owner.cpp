/*
 * file_owner.cpp - USER[:GROUP] looked up as chown(1) looks it up: a name
 * first, then a number.
 */
#include "cli/file_owner.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <cstdlib>

#include "cli/quoted_text.h"

namespace cloakctl {
namespace {

bool numeric_id(const std::string &text, unsigned long *id) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    *id = std::strtoul(text.c_str(), nullptr, 10);
    return errno == 0 && *id < static_cast<unsigned long>(static_cast<uid_t>(-1));
}

} // namespace

bool parse_owner(const std::string &text, FileOwner *owner, std::string *error) {
    const std::size_t colon = text.find(':');
    const std::string user = text.substr(0, colon);
    unsigned long id = 0;
    const struct passwd *pw = getpwnam(user.c_str());
    if (pw)
        owner->uid = pw->pw_uid;
    else if (numeric_id(user, &id))
        owner->uid = static_cast<uid_t>(id);
    else {
        *error = "no user " + quoted(user);
        return false;
    }
    if (colon == std::string::npos)
        return true;
    const std::string group = text.substr(colon + 1);
    if (group.empty()) {
        if (!pw) {
            *error = "user " + quoted(user) + " has no login group known here";
            return false;
        }
        owner->gid = pw->pw_gid;
    } else if (const struct group *gr = getgrnam(group.c_str())) {
        owner->gid = gr->gr_gid;
    } else if (numeric_id(group, &id)) {
        owner->gid = static_cast<gid_t>(id);
    } else {
        *error = "no group " + quoted(group);
        return false;
    }
    return true;
}

} // namespace cloakctl
