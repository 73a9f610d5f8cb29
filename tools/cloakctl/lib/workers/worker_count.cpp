/*
 * worker_count.cpp - -j's value and default.
 */
#include "workers/worker_count.h"

#include "cli/command_args.h"
#include "cli/exit_status.h"
#include "cli/quoted_text.h"

#include <sched.h>

// Settles how many processes a batch command runs. read_jobs checks an explicit -j and leaves 0
// when there is none; default_workers then chooses from the input's size and the CPUs allowed.
// This assertion ties the -j limit to the capacity of cpu_set_t, which bounds what usable_cpus can
// count.
static_assert(cloakctl::kMaxWorkers == CPU_SETSIZE);
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace cloakctl {

int usable_cpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::max(1, CPU_COUNT(&set));
}

long long regular_file_size(int fd) {
    struct stat st;
    // A pipe's 0 falls below kLargeInput, so default_workers gives it one process.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<long long>(st.st_size);
}

long long regular_file_size(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<long long>(st.st_size);
}

int default_workers(long long input_size) {
    if (input_size < kLargeInput)
        return 1;
    return std::min(usable_cpus(), kMaxWorkers);
}

bool parse_workers(const char *text, int max, int *workers) {
    char *end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    // errno catches overflow of long, end == text an empty string, and *end trailing characters as
    // in "4x". The range is checked while n is still a long, so the cast to int cannot truncate;
    // on refusal *workers is untouched.
    if (errno != 0 || end == text || *end != '\0' || n < 1 || n > max || text[0] == '+' ||
        text[0] == ' ')
        return false;
    *workers = static_cast<int>(n);
    return true;
}

int workers_usage_error(const char *command, const char *text, int max) {
    return command_usage_error(command, "-j " + quoted(text) + " is not a number from 1 to " +
                                            std::to_string(max));
}

int read_jobs(const char *command, const char *text, bool line_buffered, int *workers) {
    *workers = 0;
    if (text && !parse_workers(text, kMaxWorkers, workers))
        return workers_usage_error(command, text, kMaxWorkers);
    /* a worker's answer waits for its turn while the parent reads on */
    if (line_buffered && *workers > 1)
        return command_usage_error(command, "--line-buffered answers each line at once, in one "
                                            "process: it takes no -j above 1");
    // Only 0 or 1 gets here, so the caller never applies default_workers to line-buffered input.
    if (line_buffered)
        *workers = 1;
    return EXIT_OK;
}

} // namespace cloakctl
