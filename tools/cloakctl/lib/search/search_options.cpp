/*
 * search_options.cpp - -j, --ipv6-prefix and the input lines.
 */
#include "search_options.h"

#include <cstdio>

#include "command_args.h"
#include "exit_status.h"
#include "quoted_text.h"
#include "search_split.h"
#include "text_lines.h"
#include "worker_count.h"

namespace cloakctl {

int read_search_options(const char *command, const char *jobs,
                        const std::vector<const char *> &prefixes, SearchOptions *out) {
    out->workers = default_workers(kLargeInput);
    if (jobs && !parse_workers(jobs, kMaxWorkers, &out->workers))
        return workers_usage_error(command, jobs, kMaxWorkers);
    for (const char *text : prefixes) {
        Ipv6Hint hint;
        std::string error;
        if (!parse_ipv6_hint(text, &hint, &error))
            return command_usage_error(command, "--ipv6-prefix " + quoted(text) + ": " + error);
        out->hints.push_back(hint);
    }
    return EXIT_OK;
}

int read_input_lines(const std::vector<const char *> &texts, std::vector<std::string> *lines) {
    if (!texts.empty()) {
        lines->assign(texts.begin(), texts.end());
        return EXIT_OK;
    }
    std::string error;
    if (!read_lines(stdin, lines, &error)) {
        std::fprintf(stderr, "cloakctl: %s\n", error.c_str());
        return EXIT_USAGE;
    }
    return EXIT_OK;
}

} // namespace cloakctl
