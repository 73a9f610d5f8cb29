/*
 * search_options.cpp - -j, --ipv6-prefix and the input.
 */
#include "search/search_options.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "cli/command_args.h"
#include "cli/diagnostic.h"
#include "cli/exit_status.h"
#include "cli/quoted_text.h"
#include "input/input_is_output.h"
#include "workers/worker_count.h"

namespace cloakctl {

int read_search_options(const char *command, const char *jobs, bool line_buffered,
                        const std::vector<const char *> &prefixes, SearchOptions *out) {
    if (const int status = read_jobs(command, jobs, line_buffered, &out->workers);
        status != EXIT_OK)
        return status;
    if (out->workers == 0)
        out->workers = default_workers(kLargeInput);
    for (const char *text : prefixes) {
        Ipv6Hint hint;
        std::string error;
        if (!parse_ipv6_hint(text, &hint, &error))
            return command_usage_error(command, "--ipv6-prefix " + quoted(text) + ": " + error);
        out->hints.push_back(hint);
    }
    return EXIT_OK;
}

int line_buffered_input(const char *command, bool line_buffered,
                        const std::vector<const char *> &texts) {
    if (line_buffered && !texts.empty())
        return command_usage_error(command, "--line-buffered answers lines of standard input: "
                                            "it takes no TEXT");
    if (line_buffered && input_is_output(STDIN_FILENO)) {
        diagnose(kInputIsOutput);
        return EXIT_USAGE;
    }
    return EXIT_OK;
}

int unread_stream_line(StreamLines::Next what, std::size_t line, const std::string &error) {
    if (what == StreamLines::Next::TooLong)
        diagnose("line " + std::to_string(line) + ": longer than " +
                 std::to_string(kMaxStreamLine >> 20) +
                 " MiB: --line-buffered answers shorter lines; without it lines of any length "
                 "are read");
    else
        diagnose("standard input: " + error);
    return EXIT_USAGE;
}

int open_search_input(const std::vector<const char *> &texts, TwoPassInput *in) {
    if (!texts.empty()) {
        std::string text;
        for (const char *t : texts)
            text.append(t).push_back('\n');
        in->open_text(std::move(text));
        return EXIT_OK;
    }
    std::string error;
    if (input_is_output(STDIN_FILENO)) {
        diagnose(kInputIsOutput);
        return EXIT_USAGE;
    }
    if (!in->open_fd(STDIN_FILENO, &error)) {
        diagnose("standard input: " + error);
        return EXIT_USAGE;
    }
    return EXIT_OK;
}

} // namespace cloakctl
