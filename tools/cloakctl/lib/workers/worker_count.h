/*
 * worker_count.h - how many worker processes a batch command runs: the
 * -j N value given, or the default for its input.
 *
 * Every command with workers (cloak, redact, uncloak, rekey) takes the
 * same -j range and the same default. Starting a worker is cheap, but most
 * runs are small, so the default is one process for small work; large work
 * (one or more regular files of kLargeInput bytes or more in all, or any
 * search, whose candidates run to tens of thousands at the least) gets a
 * worker per CPU this process may run on.
 */
#ifndef CLOAKCTL_WORKER_COUNT_H
#define CLOAKCTL_WORKER_COUNT_H

namespace cloakctl {

constexpr long long kLargeInput = 16LL << 20;
/* Largest -j: the most CPUs a process can be given to run on (CPU_SETSIZE
 * of sched_getaffinity(2)); more workers than CPUs only wait. */
constexpr int kMaxWorkers = 1024;

/* The number of CPUs this process may run on, at least 1. */
int usable_cpus();

/* The size of the regular file open on fd, or at path; 0 for anything
 * else (a pipe, a terminal, a file that cannot be looked at). */
long long regular_file_size(int fd);
long long regular_file_size(const char *path);

/* -j's default for work of input_size bytes in all (kLargeInput for a
 * search). */
int default_workers(long long input_size);

/* -j N: a whole number from 1 to max, in *workers. */
bool parse_workers(const char *text, int max, int *workers);

/* The usage error of a -j value that parse_workers refused; EXIT_USAGE. */
int workers_usage_error(const char *command, const char *text, int max);

/*
 * The -j of every command with workers: text is -j's value, null when it
 * was not given. EXIT_OK with *workers the number given, 1 with
 * line_buffered (whose answers cannot wait for their turn behind other
 * workers'), or 0 when none was given, for the caller to take
 * default_workers() of its input; else a usage error's status, reported:
 * a value out of 1 to kMaxWorkers, or one above 1 beside --line-buffered.
 */
int read_jobs(const char *command, const char *text, bool line_buffered, int *workers);

} // namespace cloakctl

#endif /* CLOAKCTL_WORKER_COUNT_H */
