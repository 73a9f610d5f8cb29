/*
 * output.h - results on standard output. A write that fails must never
 * end in a silent success, and a reader that went away (a closed pipe) is
 * no reason for a message: each command writes through here and ends with
 * finish_output().
 */
#ifndef CLOAKCTL_OUTPUT_H
#define CLOAKCTL_OUTPUT_H

#include <string_view>

namespace cloakctl {

/* A large, fully buffered standard output for batches, unless it is a
 * terminal, where each line should show as it is made. */
void use_batch_output();

/* Standard output flushed at the end of each line, for a program that
 * sends a line and waits for its answer. */
void use_line_output();

/* Writes text; false once any write to standard output has failed, so a
 * long batch can stop at the first failure. */
bool write_output(std::string_view text);

/* A write to standard output that another process made for this one (a
 * worker) failed with `error`: from now on as if write_output() had met
 * it. A closed pipe (EPIPE) raises SIGPIPE here, as the write would have. */
void note_output_failure(int error);

/* Flushes standard output. EXIT_OK, or EXIT_USAGE when a write failed:
 * reported on standard error, except for a closed pipe, which ends
 * quietly. */
int finish_output();

} // namespace cloakctl

#endif /* CLOAKCTL_OUTPUT_H */
