/*
 * search_options.h - what the searching commands (uncloak, rekey) take
 * besides their own options: -j N, the number of workers, and
 * --ipv6-prefix CIDR, given any number of times; and their input, TEXT
 * operands or the lines of standard input.
 */
#ifndef CLOAKCTL_SEARCH_OPTIONS_H
#define CLOAKCTL_SEARCH_OPTIONS_H

#include <string>
#include <vector>

#include "ipv6_hint_search.h"

namespace cloakctl {

struct SearchOptions {
    int workers = 1;
    std::vector<Ipv6Hint> hints;
};

/* Reads the values of -j (null: a worker per CPU this process may run on) and of every
 * --ipv6-prefix. EXIT_OK, or a usage error's status, reported. */
int read_search_options(const char *command, const char *jobs,
                        const std::vector<const char *> &prefixes, SearchOptions *out);

/* The operands as lines when there are any, else every line of standard
 * input. EXIT_OK, or EXIT_USAGE when standard input could not be read,
 * reported. */
int read_input_lines(const std::vector<const char *> &texts, std::vector<std::string> *lines);

} // namespace cloakctl

#endif /* CLOAKCTL_SEARCH_OPTIONS_H */
