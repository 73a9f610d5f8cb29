/*
 * process_guard_test.cpp - cloakctl's guard of its own process: closed
 * standard descriptors are held so that no later descriptor lands on them
 * and using them still fails as before; open ones are left as they are;
 * no core dump can be written. Each case runs in a child, so the test
 * process keeps its own descriptors and stays dumpable.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cli/process_guard.h"

namespace {

using cloakctl::guard_process;

/* What identifies an open descriptor's file. */
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool open = false;
};

FileId file_of(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return {};
    return {st.st_dev, st.st_ino, true};
}

bool fails_with_ebadf(int fd) {
    char byte = 'x';
    const ssize_t n = fd == STDIN_FILENO ? read(fd, &byte, 1) : write(fd, &byte, 1);
    return n < 0 && errno == EBADF;
}

bool new_descriptors_above_standard_ones() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        return false;
    const int fd = open("/dev/null", O_RDONLY);
    return ends[0] > STDERR_FILENO && ends[1] > STDERR_FILENO && fd > STDERR_FILENO;
}

bool not_dumpable() {
    rlimit core{};
    return prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 && getrlimit(RLIMIT_CORE, &core) == 0 &&
           core.rlim_cur == 0 && core.rlim_max == 0;
}

/* Bits a child sets for the checks that failed; 0 when all held. */
enum Failure {
    NotHeld = 1 << 0,         /* a closed descriptor is still closed */
    Usable = 1 << 1,          /* a held descriptor can be used */
    Replaced = 1 << 2,        /* an open descriptor is another file now */
    LandsOnStandard = 1 << 3, /* a new descriptor got 0, 1 or 2 */
    Dumpable = 1 << 4,
};

/* Runs the guard in a child with the descriptors `closed` closed and the
 * others open on a pipe; the Failure bits of the checks that failed. */
int guard_in_child(const std::vector<int> &closed) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        /* the pipe's write end on every standard descriptor: writes
         * succeed, reads fail with EBADF, so only those closed are tested
         * by use, the others by identity */
        for (int fd = 0; fd <= STDERR_FILENO; fd++)
            dup2(pipe_ends[1], fd);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        for (const int fd : closed)
            close(fd);
        FileId before[3];
        for (int fd = 0; fd <= STDERR_FILENO; fd++)
            before[fd] = file_of(fd);
        guard_process();
        int failed = 0;
        for (int fd = 0; fd <= STDERR_FILENO; fd++) {
            const FileId now = file_of(fd);
            if (!now.open)
                failed |= NotHeld;
            else if (!before[fd].open && !fails_with_ebadf(fd))
                failed |= Usable;
            else if (before[fd].open && (now.dev != before[fd].dev || now.ino != before[fd].ino))
                failed |= Replaced;
        }
        if (!new_descriptors_above_standard_ones())
            failed |= LandsOnStandard;
        if (!not_dumpable())
            failed |= Dumpable;
        _exit(failed);
    }
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string names_of(int failed) {
    if (failed < 0)
        return "the child did not exit";
    const struct {
        int bit;
        const char *name;
    } names[] = {
        {NotHeld, "a closed descriptor is not held"},
        {Usable, "a held descriptor can be used"},
        {Replaced, "an open descriptor was replaced"},
        {LandsOnStandard, "a new descriptor lands on a standard one"},
        {Dumpable, "the process can dump core"},
    };
    std::string text;
    for (const auto &n : names)
        if (failed & n.bit)
            text += std::string(text.empty() ? "" : "; ") + n.name;
    return text;
}

TEST(ProcessGuard, HoldsClosedDescriptorsAndTurnsOffCores) {
    const std::vector<std::vector<int>> cases = {
        {},
        {STDIN_FILENO},
        {STDOUT_FILENO},
        {STDERR_FILENO},
        {STDOUT_FILENO, STDERR_FILENO},
        {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO},
    };
    for (const auto &closed : cases) {
        std::string which;
        for (const int fd : closed)
            which += std::to_string(fd) + " ";
        EXPECT_EQ(names_of(guard_in_child(closed)), "") << "closed: " << which;
    }
}

} // namespace
