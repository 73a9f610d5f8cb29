/*
 * worker_process.h - child processes that share a batch's work.
 *
 * The module keeps its results in static buffers and is not re-entrant, so
 * work is shared between processes, never threads: a worker is a fork() of
 * the process whose host has the module loaded and configured, and so has
 * its own copy of the module's state. Parent and worker talk over one
 * stream socket (a socketpair), written with MSG_NOSIGNAL so that a peer
 * that died is a failed write the caller reports, never a SIGPIPE that
 * kills the other side.
 *
 * A worker that dies is never a silent gap: wait_worker() says how it
 * ended, and the caller names it in a report.
 */
#ifndef CLOAKCTL_WORKER_PROCESS_H
#define CLOAKCTL_WORKER_PROCESS_H

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace cloakctl {

struct WorkerProcess {
    int number = 0; /* 1-based, as reports name it */
    pid_t pid = -1;
    int fd = -1; /* the parent's end of the socket; -1 once closed */
};

/* What a worker runs: its end of the socket in, its exit status out. */
using WorkerBody = std::function<int(int fd)>;

/* The status a body ends with when it cannot read the part of the input
 * it was given (a file that shrank or failed under it); wait_worker()
 * names it. */
constexpr int kWorkerInputUnreadable = 5;

/*
 * Starts worker `number` running body(fd) in a child process, which ends
 * with body's result without running exit handlers or destructors (the
 * parent still owns the host, the module and the buffered output); a
 * std::bad_alloc out of body ends it as out of memory, any other exception
 * with status 1. The
 * child closes the parent's ends of every worker started before it, so
 * each socket has exactly two ends. Standard output is flushed first so
 * that nothing buffered is written twice. False with a reason when the
 * socket or the process cannot be made.
 */
bool start_worker(int number, const WorkerBody &body, WorkerProcess *worker, std::string *error);

/* Closes the parent's end of the socket, if open: the worker reads end of
 * input. */
void close_worker_socket(WorkerProcess *worker);

/*
 * Closes the socket and waits for the worker. Empty when it exited with
 * status 0, else how it ended: "worker 3 (pid 1234) was killed by signal 9
 * (Killed)", "worker 3 (pid 1234) ran out of memory" or "worker 3 (pid
 * 1234) exited with status 2".
 */
std::string wait_worker(WorkerProcess *worker);

/* wait_worker() for a worker that broke off its work (its socket closed,
 * or its results cut short): how it ended, never empty, "worker 3 (pid
 * 1234) ended before it returned its results" when it exited with 0 all
 * the same. */
std::string worker_failure(WorkerProcess *worker);

/* Sends all of data, retrying on EINTR and short writes; false with errno
 * set on failure (EPIPE when the peer has gone). */
bool send_all(int fd, const void *data, std::size_t size);

/* Reads until size bytes or end of input; the count read, or -1 with errno
 * set on failure. */
long long read_full(int fd, void *data, std::size_t size);

} // namespace cloakctl

#endif /* CLOAKCTL_WORKER_PROCESS_H */
