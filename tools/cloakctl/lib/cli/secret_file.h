/*
 * secret_file.h - a new file for a secret (new keys), which only its owner
 * may read: created exclusively, so that an existing file, or a link
 * planted where it is to be, is never written through.
 */
#ifndef CLOAKCTL_SECRET_FILE_H
#define CLOAKCTL_SECRET_FILE_H

#include <string>
#include <string_view>

#include "cli/file_owner.h"

namespace cloakctl {

/*
 * Writes bytes to path, a file made new (O_EXCL, O_NOFOLLOW) with mode
 * 0600 whatever the umask, given to owner, and synced. False with the
 * reason in *error ("PATH exists; it is not overwritten", or "cannot write
 * PATH: REASON"); a file made but not wholly written is removed again.
 */
bool write_secret_file(const char *path, std::string_view bytes, const FileOwner &owner,
                       std::string *error);

} // namespace cloakctl

#endif /* CLOAKCTL_SECRET_FILE_H */
