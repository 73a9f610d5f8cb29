/*
 * file_owner.h - a file's owner and group as chown(1) names them on its
 * command line: USER[:GROUP], each a name or a number; "USER:" gives
 * USER's login group.
 */
#ifndef CLOAKCTL_FILE_OWNER_H
#define CLOAKCTL_FILE_OWNER_H

#include <sys/types.h>

#include <string>

namespace cloakctl {

/* Whose a file is to be; -1 leaves an id as it is. */
struct FileOwner {
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
};

/* USER[:GROUP] read into *owner; false with the reason in *error. */
bool parse_owner(const std::string &text, FileOwner *owner, std::string *error);

} // namespace cloakctl

#endif /* CLOAKCTL_FILE_OWNER_H */
