/*
 * replacement_file.cpp - open, check and lock; new file, sync, rename;
 * and the clean-up of the names a run made when a signal ends it.
 */
#include "cli/replacement_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/test_hook.h"

namespace cloakctl {
namespace {

/* Every signal whose default action ends the process and that a handler
 * may catch. */
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};
constexpr std::size_t kSignals = sizeof kEndingSignals / sizeof kEndingSignals[0];

/* Names tried for the new file before giving up. */
constexpr int kNameTries = 100;

/* The names made in g_dir_fd that a signal must remove: the named new
 * file and the backup made by this run, one file at a time. Set and
 * cleared with the signals held, so that a handler never sees a name half
 * written, nor a name that is no longer the run's (a backup once the new
 * file is in place). */
int g_dir_fd = -1;
char g_temp[NAME_MAX + 1];
char g_backup[NAME_MAX + 1];
pid_t g_owner = 0; /* a worker forked meanwhile removes nothing */

void remove_names(int sig) {
    if (getpid() == g_owner) {
        if (g_temp[0])
            unlinkat(g_dir_fd, g_temp, 0);
        if (g_backup[0])
            unlinkat(g_dir_fd, g_backup, 0);
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

/* The handlers in place before the first name, given back after the last. */
void (*g_before[kSignals])(int);
bool g_watching = false;

/* The ending signals held for the life of the object. */
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (const int sig : kEndingSignals)
            sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

  private:
    sigset_t old_;
};

/* Called with the signals held. */
void record(char *slot, int dir_fd, const std::string &name) {
    std::snprintf(slot, NAME_MAX + 1, "%s", name.c_str());
    g_dir_fd = dir_fd;
    g_owner = getpid();
    if (g_watching)
        return;
    for (std::size_t k = 0; k < kSignals; k++) {
        g_before[k] = std::signal(kEndingSignals[k], SIG_IGN);
        /* a signal the caller ignores stays ignored */
        if (g_before[k] != SIG_IGN)
            std::signal(kEndingSignals[k], remove_names);
    }
    g_watching = true;
}

/* Called with the signals held. */
void forget(char *slot) {
    slot[0] = '\0';
    if (g_temp[0] || g_backup[0] || !g_watching)
        return;
    for (std::size_t k = 0; k < kSignals; k++)
        std::signal(kEndingSignals[k], g_before[k]);
    g_watching = false;
}

std::string reason(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "of another kind";
}

bool same_time(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

/* The names of fd's extended attributes, each ending in NUL; empty where
 * the file system keeps none. */
bool attribute_names(int fd, std::string *names) {
    for (;;) {
        const ssize_t size = flistxattr(fd, nullptr, 0);
        if (size < 0) {
            names->clear();
            return errno == ENOTSUP;
        }
        names->resize(static_cast<std::size_t>(size));
        const ssize_t got = flistxattr(fd, names->data(), names->size());
        if (got >= 0) {
            names->resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
}

bool attribute_value(int fd, const char *name, std::vector<char> *value) {
    for (;;) {
        const ssize_t size = fgetxattr(fd, name, nullptr, 0);
        if (size < 0)
            return false;
        value->resize(static_cast<std::size_t>(size));
        const ssize_t got = fgetxattr(fd, name, value->data(), value->size());
        if (got >= 0) {
            value->resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
}

bool listed(const std::string &names, const char *name) {
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1)
        if (std::strcmp(names.c_str() + at, name) == 0)
            return true;
    return false;
}

/* from's extended attributes (ACLs are system.posix_acl_*) given to to,
 * and those to got from its folder but from has not taken away. */
bool copy_attributes(int from, int to, std::string *error) {
    std::string names, had;
    if (!attribute_names(from, &names)) {
        *error = reason("cannot read its extended attributes");
        return false;
    }
    if (!attribute_names(to, &had))
        had.clear();
    std::vector<char> value, present;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
        const char *name = names.c_str() + at;
        if (!attribute_value(from, name, &value)) {
            *error = reason(std::string("cannot read its extended attribute ") + name);
            return false;
        }
        /* one set by the system already (a security label) is not set again */
        if (attribute_value(to, name, &present) && present == value)
            continue;
        if (fsetxattr(to, name, value.data(), value.size(), 0) != 0) {
            *error = reason(std::string("cannot keep its extended attribute ") + name);
            return false;
        }
    }
    for (std::size_t at = 0; at < had.size(); at += std::strlen(had.c_str() + at) + 1) {
        const char *name = had.c_str() + at;
        if (!listed(names, name) && fremovexattr(to, name) != 0 &&
            std::strncmp(name, "system.posix_acl", 16) == 0) {
            *error = reason(std::string("cannot take away the folder's ") + name);
            return false;
        }
    }
    return true;
}

} // namespace

ReplacementFile::~ReplacementFile() {
    abandon();
    if (source_fd_ >= 0)
        close(source_fd_);
    if (dir_fd_ >= 0)
        close(dir_fd_);
}

bool ReplacementFile::open(const std::string &path, const std::string &backup_suffix,
                           bool break_hard_links, std::string *error) {
    const auto refuse = [&](const std::string &why) {
        *error = "cannot rewrite it: " + why + "; left as it was";
        return false;
    };
    /* a device or FIFO is neither opened nor read: opening one may wait or
     * act, reading one may never end */
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *error = reason("cannot read it");
        return false;
    }
    if (!S_ISREG(st.st_mode))
        return refuse("it is " + kind_of(st.st_mode) + ", not a regular file");
    source_fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (source_fd_ < 0) {
        *error = reason("cannot read it");
        return false;
    }
    if (fstat(source_fd_, &opened_) != 0) {
        *error = reason("cannot read it");
        return false;
    }
    if (!S_ISREG(opened_.st_mode))
        return refuse("it is " + kind_of(opened_.st_mode) + ", not a regular file");
    fcntl(source_fd_, F_SETFL, fcntl(source_fd_, F_GETFL) & ~O_NONBLOCK);

    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) {
        *error = reason("cannot read it");
        return false;
    }
    target_ = resolved;
    const std::size_t slash = target_.rfind('/');
    dir_ = slash == 0 ? "/" : target_.substr(0, slash);
    base_ = target_.substr(slash + 1);
    dir_fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0)
        return refuse(reason("cannot open its folder " + dir_));
    struct stat named;
    if (fstatat(dir_fd_, base_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != opened_.st_dev || named.st_ino != opened_.st_ino)
        return refuse("it was replaced as it was opened");
    if (!backup_suffix.empty()) {
        backup_ = base_ + backup_suffix;
        struct stat link_st;
        const bool through_link = lstat(path.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode);
        backup_shown_ = (through_link ? target_ : path) + backup_suffix;
        struct stat existing;
        if (fstatat(dir_fd_, backup_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
            return refuse(backup_shown_ +
                          " exists, and a backup is never replaced (move it away, or choose "
                          "another SUFFIX)");
        if (errno != ENOENT)
            return refuse(reason("cannot keep the old file as " + backup_shown_));
    }
    if (opened_.st_nlink > 1 && !break_hard_links)
        return refuse("it has " + std::to_string(opened_.st_nlink) +
                      " hard links, and the new file would have only this name (the others would "
                      "keep the old text); --break-hard-links rewrites it all the same");
    return true;
}

bool ReplacementFile::same_file(const ReplacementFile &other) const {
    return opened_.st_dev == other.opened_.st_dev && opened_.st_ino == other.opened_.st_ino;
}

bool ReplacementFile::lock(std::string *error) {
    if (flock(source_fd_, LOCK_EX | LOCK_NB) == 0)
        return true;
    *error = errno == EWOULDBLOCK
                 ? "cannot rewrite it: another run holds its lock (flock) and rewrites it; left "
                   "as it was"
                 : reason("cannot rewrite it: cannot lock it") + "; left as it was";
    return false;
}

std::string ReplacementFile::fresh_name() const {
    static unsigned counter = 0;
    const std::string tail =
        ".cloakctl-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    /* as long as FILE's name needs, and no longer than the folder allows */
    long longest = fpathconf(dir_fd_, _PC_NAME_MAX);
    if (longest <= 0 || longest > NAME_MAX)
        longest = NAME_MAX;
    const std::size_t room =
        static_cast<std::size_t>(longest) > tail.size() + 1 ? longest - tail.size() - 1 : 0;
    std::size_t keep = std::min(base_.size(), room);
    /* a name cut short is cut between characters */
    while (keep > 0 && keep < base_.size() && (base_[keep] & 0xc0) == 0x80)
        keep--;
    return "." + base_.substr(0, keep) + tail;
}

bool ReplacementFile::start(std::string *error) {
    test_hook("start");
#ifdef O_TMPFILE
    /* a nameless file is given its name through /proc */
    if (access("/proc/self/fd", X_OK) == 0 && !test_hook("tmpfile"))
        fd_ = openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
#endif
    /* a name a killed run of the same process id left is passed over */
    int made_errno = 0;
    for (int tries = 0; fd_ < 0 && tries < kNameTries; tries++) {
        const std::string name = fresh_name();
        SignalsHeld held;
        fd_ = openat(dir_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        made_errno = errno;
        if (fd_ >= 0) {
            temp_ = name;
            named_ = true;
            record(g_temp, dir_fd_, temp_);
        } else if (made_errno != EEXIST) {
            break;
        }
    }
    if (fd_ < 0) {
        errno = made_errno;
        *error = reason("cannot make a new file in " + dir_);
        return false;
    }
    /* owner and group first: a change of owner may clear mode bits; the
     * mode before the attributes: an ACL sets the group bits itself */
    if (fchown(fd_, opened_.st_uid, opened_.st_gid) != 0 &&
        fchown(fd_, static_cast<uid_t>(-1), opened_.st_gid))
        errno = 0;
    if (fchmod(fd_, opened_.st_mode & 07777) != 0) {
        *error = reason("cannot set the mode of the new file");
        abandon();
        return false;
    }
    if (!copy_attributes(source_fd_, fd_, error)) {
        abandon();
        return false;
    }
    test_hook("write");
    return true;
}

bool ReplacementFile::write(std::string_view bytes) {
    /* the new text compared with the old as it goes */
    if (same_text_ && write_errno_ == 0) {
        char old[1 << 14];
        for (std::size_t at = 0; same_text_ && at < bytes.size();) {
            const std::size_t want = std::min(sizeof old, bytes.size() - at);
            const ssize_t got = pread(source_fd_, old, want, static_cast<off_t>(written_ + at));
            if (got <= 0 || std::memcmp(old, bytes.data() + at, static_cast<std::size_t>(got)))
                same_text_ = false;
            at += got > 0 ? static_cast<std::size_t>(got) : want;
        }
    }
    written_ += bytes.size();
    const char *p = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0 && write_errno_ == 0) {
        const ssize_t w = ::write(fd_, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            write_errno_ = w < 0 ? errno : EIO;
            break;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return write_errno_ == 0;
}

bool ReplacementFile::unchanged_file(std::string *error) const {
    struct stat now, named;
    if (fstat(source_fd_, &now) != 0 || now.st_size != opened_.st_size ||
        !same_time(now.st_mtim, opened_.st_mtim)) {
        *error = "it changed during the run (its size or modification time)";
        return false;
    }
    if (fstatat(dir_fd_, base_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != opened_.st_dev || named.st_ino != opened_.st_ino) {
        *error = "it was replaced during the run (its name is another file's now)";
        return false;
    }
    return true;
}

ReplacementFile::Committed ReplacementFile::commit(std::string *error) {
    const auto failed = [&](const std::string &why) {
        *error = why;
        abandon();
        return Committed::Failed;
    };
    if (write_errno_ != 0) {
        errno = write_errno_;
        return failed(reason("cannot write the new file"));
    }
    if (same_text_ && written_ == static_cast<std::uint64_t>(opened_.st_size)) {
        abandon();
        return Committed::Unchanged;
    }
    test_hook("sync");
    if (fsync(fd_) != 0)
        return failed(reason("cannot sync the new file"));
    test_hook("name");
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (int tries = 0; !named_; tries++) {
        const std::string name = fresh_name();
        SignalsHeld held;
        if (linkat(AT_FDCWD, self.c_str(), dir_fd_, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST && tries + 1 < kNameTries)
                continue;
            return failed(reason("cannot name the new file in " + dir_));
        }
        temp_ = name;
        named_ = true;
        record(g_temp, dir_fd_, temp_);
    }
    test_hook("check");
    if (std::string why; !unchanged_file(&why))
        return failed(why);
    bool backup_made = false;
    if (!backup_.empty()) {
        test_hook("backup");
        /* a second name of the old file: link() replaces nothing */
        SignalsHeld held;
        if (linkat(dir_fd_, base_.c_str(), dir_fd_, backup_.c_str(), 0) != 0)
            return failed(errno == EEXIST
                              ? backup_shown_ + " exists, and a backup is never replaced (move "
                                                "it away, or choose another SUFFIX)"
                              : reason("cannot keep the old file as " + backup_shown_));
        record(g_backup, dir_fd_, backup_);
        backup_made = true;
    }
    test_hook("rename");
    {
        SignalsHeld held;
        if (renameat(dir_fd_, temp_.c_str(), dir_fd_, base_.c_str()) != 0) {
            const std::string why = reason("cannot rename the new file over it");
            if (backup_made)
                unlinkat(dir_fd_, backup_.c_str(), 0);
            forget(g_backup);
            return failed(why);
        }
        named_ = false;
        forget(g_backup);
        forget(g_temp);
    }
    test_hook("done");
    close(fd_);
    fd_ = -1;
    /* the rename itself reaches the disk with the folder */
    fsync(dir_fd_);
    return Committed::Replaced;
}

void ReplacementFile::abandon() {
    if (named_) {
        SignalsHeld held;
        unlinkat(dir_fd_, temp_.c_str(), 0);
        named_ = false;
        forget(g_temp);
    }
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

} // namespace cloakctl
