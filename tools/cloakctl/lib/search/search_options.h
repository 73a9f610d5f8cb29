/*
 * search_options.h - what the searching commands (uncloak, rekey) take
 * besides their own options: -j N, the number of workers, and
 * --ipv6-prefix CIDR, given any number of times; --force, which searches
 * hints too wide to tell one /64 from another; --progress, progress lines
 * off a terminal too. Their input, TEXT operands or standard input, is
 * input/standard_input.h's.
 */
#ifndef CLOAKCTL_SEARCH_OPTIONS_H
#define CLOAKCTL_SEARCH_OPTIONS_H

#include <string>
#include <vector>

#include "cli/option_table.h"
#include "search/ipv6_hint_search.h"

namespace cloakctl {

/* The option rows every searching command's table holds, so that their
 * help reads the same. */
constexpr OptionRow kJobsRow = {'j', "jobs", "N", Takes::Value,
                                "search on N worker processes, 1 to 1024 (default: one per CPU "
                                "it may run on); the output is the same for every N"};
constexpr OptionRow kForceRow = {0, "force", "", Takes::Nothing,
                                 "search --ipv6-prefix networks that hold more than 2^32/100 "
                                 "/64s in all (a /38 or wider), where a mask is likely matched "
                                 "by another /64 by chance: refused without it"};
constexpr OptionRow kProgressRow = {
    0, "progress", "", Takes::Nothing,
    "a progress line for every search on standard error, even when it is not a terminal (by "
    "default a line every ten seconds there, redrawn in place on a terminal), and what each "
    "search of 16,384 candidates or more will take"};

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
 * arithmetic needs only the hints; so is a CLOAKCTL_LANES that names no
 * lane width this processor runs (md5_lanes.h). */
int read_search_options(const char *command, const char *jobs, bool line_buffered,
                        const std::vector<const char *> &prefixes, SearchOptions *out);

} // namespace cloakctl

#endif /* CLOAKCTL_SEARCH_OPTIONS_H */
