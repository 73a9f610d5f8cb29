/*
 * worker_count.h - how many worker processes a batch command runs: the
 * -j N value given, or the default for its input.
 *
 * Starting a worker is cheap, but most runs are small, so the default is
 * one process; an input that is one or more regular files of kLargeInput
 * bytes or more in all gets a worker per CPU this process may run on, at
 * most kMaxDefaultWorkers.
 */
#ifndef CLOAKCTL_WORKER_COUNT_H
#define CLOAKCTL_WORKER_COUNT_H

namespace cloakctl {

constexpr long long kLargeInput = 16LL << 20;
constexpr int kMaxDefaultWorkers = 8;
/* Largest -j of a batch (cloak, redact): each worker has chunks in flight. */
constexpr int kMaxWorkers = 64;
/* Largest -j of a search (uncloak, rekey), whose workers hold next to
 * nothing and whose default is a worker per CPU. */
constexpr int kMaxSearchWorkers = 1024;

/* The number of CPUs this process may run on, at least 1. */
int usable_cpus();

/* The size of the regular file open on fd, or at path; 0 for anything
 * else (a pipe, a terminal, a file that cannot be looked at). */
long long regular_file_size(int fd);
long long regular_file_size(const char *path);

/* -j's default for an input of regular files of input_size bytes in all. */
int default_workers(long long input_size);

/* -j N: a whole number from 1 to max, in *workers. */
bool parse_workers(const char *text, int max, int *workers);

/* The usage error of a -j value that parse_workers refused; EXIT_USAGE. */
int workers_usage_error(const char *command, const char *text, int max);

} // namespace cloakctl

#endif /* CLOAKCTL_WORKER_COUNT_H */
