/*
 * exit_status.h - what cloakctl's exit status means; scripts depend on
 * these numbers, so they never change.
 */
#ifndef CLOAKCTL_EXIT_STATUS_H
#define CLOAKCTL_EXIT_STATUS_H

namespace cloakctl {

enum ExitStatus {
    EXIT_OK = 0,
    EXIT_CONFIG = 1, /* the configuration or a module was refused */
    EXIT_USAGE = 2,  /* bad usage, or a file could not be read or written */
    /* some of the input could not be handled, and was reported; the rest
     * was: cloak's lines that could not be cloaked, uncloak's and rekey's
     * cloaks that could not be recovered or translated */
    EXIT_REJECTED = 3,
    /* a worker process failed: cloak and redact stop their output before
     * the part of the input the worker had; uncloak and rekey, whose
     * answers need every range of the search, print nothing */
    EXIT_WORKER_FAILED = 4,
};

} // namespace cloakctl

#endif /* CLOAKCTL_EXIT_STATUS_H */
