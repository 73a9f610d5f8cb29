/*
 * replacement_file.cpp - new file, sync, rename; and the clean-up of a
 * named new file when a signal ends the run.
 */
#include "cli/replacement_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cloakctl {
namespace {

/* The named new file a signal must remove; one at a time. */
char g_pending[PATH_MAX];

// Runs as a signal handler, so it keeps to a fixed char array and to calls allowed there: unlink,
// signal and raise. Restoring the default action and raising the signal again lets the process end
// by that signal, so its parent sees the real cause.
void remove_pending(int sig) {
    if (g_pending[0])
        unlink(g_pending);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGPIPE};
constexpr std::size_t kSignals = sizeof kEndingSignals / sizeof kEndingSignals[0];

/* The handlers in place before watch(), given back by unwatch(). */
void (*g_before[kSignals])(int);
bool g_watching = false;

void watch(const std::string &path) {
    std::snprintf(g_pending, sizeof g_pending, "%s", path.c_str());
    // When the handlers are already installed, only the name changes. Saving them again would
    // record remove_pending itself as the earlier handler, and unwatch() could no longer restore
    // the caller's.
    if (g_watching)
        return;
    for (std::size_t k = 0; k < kSignals; k++) {
        // signal() returns the old handler only while setting a new one, so the signal is ignored
        // for the moment it takes to look at it.
        g_before[k] = std::signal(kEndingSignals[k], SIG_IGN);
        /* a signal the caller ignores stays ignored */
        if (g_before[k] != SIG_IGN)
            std::signal(kEndingSignals[k], remove_pending);
    }
    g_watching = true;
}

// May be called when nothing is watched: the handlers are restored only after a watch(), as
// g_before holds nothing useful before that.
void unwatch() {
    if (g_watching)
        for (std::size_t k = 0; k < kSignals; k++)
            std::signal(kEndingSignals[k], g_before[k]);
    g_watching = false;
    g_pending[0] = '\0';
}

std::string reason(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

/* A name beside target that nothing has. */
std::string fresh_name(const std::string &dir, const std::string &target) {
    static unsigned counter = 0;
    const std::size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    return dir + "/." + base + ".cloakctl-" + std::to_string(getpid()) + "-" +
           std::to_string(++counter);
}

} // namespace

ReplacementFile::~ReplacementFile() {
    abandon();
}

bool ReplacementFile::open(const std::string &path, std::string *error) {
    char resolved[PATH_MAX];
    // Resolving links first makes the later rename replace the file itself and not a link to it.
    // It also means that path must already exist.
    if (!realpath(path.c_str(), resolved)) {
        *error = reason("cannot open");
        return false;
    }
    target_ = resolved;
    // The resolved path is absolute, so a slash is always found. For a file directly under the
    // root, such as /bans.conf, the part before it is empty and the folder is the root.
    dir_ = target_.substr(0, target_.rfind('/'));
    if (dir_.empty())
        dir_ = "/";
    struct stat st;
    if (stat(target_.c_str(), &st) != 0) {
        *error = reason("cannot open");
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = "not a regular file";
        return false;
    }
#ifdef O_TMPFILE
    /* a nameless file is given its name through /proc */
    if (access("/proc/self/fd", X_OK) == 0)
        fd_ = ::open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
#endif
    // Reached with no descriptor when O_TMPFILE is not defined, /proc is not usable or the
    // nameless open failed; a named file is made instead.
    if (fd_ < 0) {
        temp_ = fresh_name(dir_, target_);
        // Watching starts before the file exists, so no signal can fall between its creation and
        // the watch. O_EXCL makes the open fail if the name is already taken.
        watch(temp_);
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            unwatch();
            *error = reason("cannot make a new file in " + dir_);
            return false;
        }
        named_ = true;
    }
    /* owner and group first: a change of owner may clear mode bits */
    if (fchown(fd_, st.st_uid, st.st_gid) != 0 && fchown(fd_, static_cast<uid_t>(-1), st.st_gid))
        errno = 0;
    // The file was created with at most 0600, so other users could not open it before this point.
    // The mask keeps the permission, set-id and sticky bits and drops the file type.
    if (fchmod(fd_, st.st_mode & 07777) != 0) {
        *error = reason("cannot set the mode of the new file");
        abandon();
        return false;
    }
    return true;
}

bool ReplacementFile::write(std::string_view bytes) {
    const char *p = bytes.data();
    std::size_t n = bytes.size();
    // write() may take only part of the bytes, so the loop goes on from where it stopped. Once
    // write_errno_ is set, later calls write nothing, which keeps a gap from being followed by
    // more text.
    while (n > 0 && write_errno_ == 0) {
        const ssize_t w = ::write(fd_, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            // A result of 0 sets no errno, so EIO stands in for it.
            write_errno_ = w < 0 ? errno : EIO;
            break;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return write_errno_ == 0;
}

bool ReplacementFile::commit(const std::string &backup_suffix, std::string *error) {
    // A caller may ignore the results of write() and learn of the first failure here, before the
    // old file is touched.
    if (write_errno_ != 0) {
        errno = write_errno_;
        *error = reason("cannot write the new file");
        abandon();
        return false;
    }
    // The data must be on disk before the rename; otherwise a crash could leave the target's name
    // on a file with missing content.
    if (fsync(fd_) != 0) {
        *error = reason("cannot sync the new file");
        abandon();
        return false;
    }
    if (!named_) {
        temp_ = fresh_name(dir_, target_);
        watch(temp_);
        // The /proc entry is a symbolic link to the open file, and AT_SYMLINK_FOLLOW makes
        // linkat() link the file behind it. linkat() cannot replace an existing name, so the file
        // first gets a fresh one and is then renamed.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            unwatch();
            *error = reason("cannot name the new file in " + dir_);
            abandon();
            return false;
        }
        named_ = true;
    }
    if (!backup_suffix.empty()) {
        /* the old file gets its second name beside the new one, then the
         * backup name, replacing an older backup at once */
        const std::string backup = target_ + backup_suffix;
        // A hard link keeps the target in place under its own name while the backup is made, so
        // readers find it throughout.
        const std::string link_name = fresh_name(dir_, backup);
        if (link(target_.c_str(), link_name.c_str()) != 0) {
            *error = reason("cannot keep the old file as " + backup);
            abandon();
            return false;
        }
        if (rename(link_name.c_str(), backup.c_str()) != 0) {
            *error = reason("cannot keep the old file as " + backup);
            unlink(link_name.c_str());
            abandon();
            return false;
        }
    }
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
        *error = reason("cannot rename the new file over it");
        abandon();
        return false;
    }
    // The temporary name is gone after the rename, so the destructor's abandon() must not try to
    // remove it.
    named_ = false;
    unwatch();
    close(fd_);
    fd_ = -1;
    /* the rename itself reaches the disk with the folder */
    const int dir_fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        fsync(dir_fd);
        close(dir_fd);
    }
    return true;
}

// Each step checks its own state, so this can run after a failed open(), after commit() or twice.
// The name is removed before unwatch(), so a signal in between still finds it pending. A nameless
// file vanishes when its descriptor is closed.
void ReplacementFile::abandon() {
    if (named_) {
        unlink(temp_.c_str());
        named_ = false;
    }
    unwatch();
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

} // namespace cloakctl
