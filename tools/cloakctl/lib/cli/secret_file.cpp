/*
 * secret_file.cpp - a secret written to a file of its own, made new.
 */
#include "cli/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/quoted_text.h"

namespace cloakctl {

namespace {

// Makes the file exclusively, then sets its mode and owner, writes, syncs and closes it. The first
// errno is kept in failure, which skips the later steps except close; a failed run then removes
// the file.
bool cannot_write(const char *path, int failure, std::string *error) {
    *error = "cannot write " + quoted(path) + ": " + std::strerror(failure);
    return false;
}

} // namespace

/* The mode is set again after creation so the umask cannot leave it other
 * than 0600. */
bool write_secret_file(const char *path, std::string_view bytes, const FileOwner &owner,
                       std::string *error) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (errno == EEXIST) {
            *error = quoted(path) + " exists; it is not overwritten";
            return false;
        }
        // errno is copied into the argument here, before the string work in cannot_write can
        // change it.
        return cannot_write(path, errno, error);
    }
    int failure = fchmod(fd, 0600) != 0 ? errno : 0;
    // An id of -1 is left as it is by fchown, so with both at -1 the call is skipped.
    if (failure == 0 &&
        (owner.uid != static_cast<uid_t>(-1) || owner.gid != static_cast<gid_t>(-1)) &&
        fchown(fd, owner.uid, owner.gid) != 0)
        failure = errno;
    // A short write goes on from done: 60 of 100 bytes taken leaves 40 from offset 60. EINTR just
    // tries again.
    for (std::size_t done = 0; failure == 0 && done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR)
            failure = errno;
        else if (n > 0)
            done += static_cast<std::size_t>(n);
    }
    if (failure == 0 && fsync(fd) != 0)
        failure = errno;
    // Closed even after a failure, whose earlier errno is then kept.
    if (close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure != 0) {
        unlink(path);
        return cannot_write(path, failure, error);
    }
    return true;
}

} // namespace cloakctl
