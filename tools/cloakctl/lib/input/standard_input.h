/*
 * standard_input.h - the input of the commands that take TEXT operands or
 * standard input (uncloak, rekey): the operands one line each, else
 * standard input read twice; with --line-buffered, standard input a line
 * at a time and its lines that cannot be read.
 */
#ifndef CLOAKCTL_STANDARD_INPUT_H
#define CLOAKCTL_STANDARD_INPUT_H

#include <cstddef>
#include <string>
#include <vector>

#include "input/stream_lines.h"
#include "input/two_pass_input.h"

namespace cloakctl {

/* --line-buffered reads standard input: EXIT_OK, or the usage error of
 * TEXT operands given with it, or of a standard input that is standard
 * output's file (input_is_output.h), reported. */
int line_buffered_input(const char *command, bool line_buffered,
                        const std::vector<const char *> &texts);

/* The report of a line of standard input that --line-buffered could not
 * read (too long, or a read error); EXIT_USAGE. */
int unread_stream_line(StreamLines::Next what, std::size_t line, const std::string &error);

/* The operands, one line each, when there are any, else standard input.
 * EXIT_OK, or EXIT_USAGE when standard input cannot be read twice
 * (two_pass_input.h), reported. */
int open_search_input(const std::vector<const char *> &texts, TwoPassInput *in);

} // namespace cloakctl

#endif /* CLOAKCTL_STANDARD_INPUT_H */
