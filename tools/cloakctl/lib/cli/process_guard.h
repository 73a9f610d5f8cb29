/*
 * process_guard.h - what cloakctl sets up about its own process before it
 * opens anything: the standard descriptors held, and no core dump.
 *
 * A standard descriptor the caller closed would be the first one the next
 * open() or socketpair() hands out: a worker's socket would become
 * standard output, and results would go into the worker. Each closed one
 * gets /dev/null opened the other way round from its use (write-only for
 * standard input, read-only for standard output and error), so that using
 * it still fails with EBADF, as it would have: a closed standard output
 * is the usual write error, a closed standard error only loses reports.
 *
 * cloakctl holds the three keys in memory, so a core dump would write them
 * to disk: the process is made non-dumpable (which also keeps other users'
 * debuggers out) and its core size limit is set to 0, soft and hard, so
 * workers inherit it.
 */
#ifndef CLOAKCTL_PROCESS_GUARD_H
#define CLOAKCTL_PROCESS_GUARD_H

namespace cloakctl {

/* Called first in main(). A process that cannot be guarded must not go
 * on: it ends with EXIT_USAGE after a message on standard error (when that
 * is open). */
void guard_process();

} // namespace cloakctl

#endif /* CLOAKCTL_PROCESS_GUARD_H */
