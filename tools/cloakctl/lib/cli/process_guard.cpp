/*
 * process_guard.cpp - placeholders for closed standard descriptors, core
 * dumps turned off, and file size limits reported rather than fatal.
 */
#include "cli/process_guard.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cli/diagnostic.h"
#include "cli/exit_status.h"

namespace cloakctl {
namespace {

/* The message fails quietly when standard error is what could not be
 * held. */
[[noreturn]] void refuse(const char *what, int fd = -1) {
    const int saved = errno;
    diagnose(std::string(what) + (fd >= 0 ? " " + std::to_string(fd) : "") + ": " +
             std::strerror(saved));
    std::exit(EXIT_USAGE);
}

/* /dev/null on descriptor fd, if fd is closed. Descriptors below fd are
 * open by then, so open() gives fd itself; dup2() only in case. */
bool hold_descriptor(int fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
        return true;
    const int got = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (got < 0)
        return false;
    if (got == fd)
        return true;
    const bool moved = dup2(got, fd) == fd;
    const int saved = errno;
    close(got);
    errno = saved;
    return moved;
}

} // namespace

void guard_process() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (!hold_descriptor(fd))
            refuse("cannot open /dev/null in place of closed descriptor", fd);
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_CORE, &none) != 0 || prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        refuse("cannot turn off core dumps, which would hold the keys");
    /* past a file size limit a write fails with EFBIG, so that every
     * command names the error and takes away what it half wrote, rather
     * than the process being killed with the file left behind; workers
     * forked later inherit it */
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace cloakctl
