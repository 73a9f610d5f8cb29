/*
 * search_options.h - what the searching commands (uncloak, rekey) take
 * besides their own options: -j N, the number of workers, and
 * --ipv6-prefix CIDR, given any number of times; --force, which searches
 * hints too wide to tell one /64 from another; --progress, progress lines
 * off a terminal too; and their input, TEXT operands or standard input.
 */
#ifndef CLOAKCTL_SEARCH_OPTIONS_H
#define CLOAKCTL_SEARCH_OPTIONS_H

#include <string>
#include <vector>

#include "input/stream_lines.h"
#include "input/two_pass_input.h"
#include "search/ipv6_hint_search.h"

namespace cloakctl {

struct SearchOptions {
    int workers = 1;
    std::vector<Ipv6Hint> hints;
    bool force = false;    /* --force, set by the caller */
    bool progress = false; /* --progress, set by the caller */
};

/* Reads the values of -j (null: a worker per CPU this process may run on;
 * one under --line-buffered, which takes no more) and of every
 * --ipv6-prefix, and applies out->progress to every search of the run.
 * EXIT_OK, or a usage error's status, reported: among them hints that
 * hold so many /64s that a mask is likely matched by another /64 by
 * chance (ipv6_hint_search.h), unless out->force; forced, a note says
 * what the search can find. Refused before anything is read, since the
 * arithmetic needs only the hints. */
int read_search_options(const char *command, const char *jobs, bool line_buffered,
                        const std::vector<const char *> &prefixes, SearchOptions *out);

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

#endif /* CLOAKCTL_SEARCH_OPTIONS_H */
