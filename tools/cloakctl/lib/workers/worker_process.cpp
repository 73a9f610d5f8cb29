/*
 * worker_process.cpp - fork()ed workers and the socket each shares with
 * the parent.
 */
#include "workers/worker_process.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace cloakctl {
namespace {

/* The status of a worker that ran out of memory: an allocation that fails
 * in a worker throws std::bad_alloc, as in the parent, and wait_worker()
 * names it. */
constexpr int kOutOfMemoryStatus = 3;

/* A worker's body, run to its exit status. An exception must end the
 * worker here: unwinding further would run the parent's code in the
 * child. */
int run_body(const WorkerBody &body, int fd) {
    try {
        return body(fd);
    } catch (const std::bad_alloc &) {
        return kOutOfMemoryStatus;
    } catch (...) {
        return 1;
    }
}

/* The parent's ends of the sockets of the workers still running; a new
 * worker closes them so that no socket outlives its parent end. */
std::vector<int> &parent_ends() {
    static std::vector<int> fds;
    return fds;
}

void forget_parent_end(int fd) {
    auto &fds = parent_ends();
    fds.erase(std::remove(fds.begin(), fds.end(), fd), fds.end());
}

std::string worker_name(const WorkerProcess &w) {
    return "worker " + std::to_string(w.number) + " (pid " + std::to_string(w.pid) + ")";
}

} // namespace

bool start_worker(int number, const WorkerBody &body, WorkerProcess *worker, std::string *error) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        *error = std::string("cannot make a socket for a worker: ") + std::strerror(errno);
        return false;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        const int saved = errno;
        close(ends[0]);
        close(ends[1]);
        *error = std::string("cannot start a worker: ") + std::strerror(saved);
        return false;
    }
    if (pid == 0) {
        close(ends[0]);
        for (const int fd : parent_ends())
            close(fd);
        /* A worker writes only to its socket; the parent reports for it. */
        _exit(run_body(body, ends[1]));
    }
    close(ends[1]);
    worker->number = number;
    worker->pid = pid;
    worker->fd = ends[0];
    parent_ends().push_back(ends[0]);
    return true;
}

void close_worker_socket(WorkerProcess *worker) {
    if (worker->fd < 0)
        return;
    forget_parent_end(worker->fd);
    close(worker->fd);
    worker->fd = -1;
}

std::string wait_worker(WorkerProcess *worker) {
    close_worker_socket(worker);
    if (worker->pid < 0)
        return {};
    int status = 0;
    pid_t got;
    while ((got = waitpid(worker->pid, &status, 0)) < 0 && errno == EINTR) {
    }
    const std::string name = worker_name(*worker);
    worker->pid = -1;
    if (got < 0)
        return "cannot wait for " + name + ": " + std::strerror(errno);
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0)
            return {};
        if (WEXITSTATUS(status) == kOutOfMemoryStatus)
            return name + " ran out of memory";
        if (WEXITSTATUS(status) == kWorkerInputUnreadable)
            return name + " could not read its part of the input";
        return name + " exited with status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char *what = strsignal(sig);
        return name + " was killed by signal " + std::to_string(sig) +
               (what ? std::string(" (") + what + ")" : std::string());
    }
    return name + " ended in an unknown way";
}

std::string worker_failure(WorkerProcess *worker) {
    const std::string name = worker_name(*worker);
    const std::string how = wait_worker(worker);
    return how.empty() ? name + " ended before it returned its results" : how;
}

bool send_all(int fd, const void *data, std::size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

long long read_full(int fd, void *data, std::size_t size) {
    char *p = static_cast<char *>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(done);
}

} // namespace cloakctl
