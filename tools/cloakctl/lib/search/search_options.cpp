/*
 * search_options.cpp - -j, --ipv6-prefix, --force and --progress.
 */
#include "search/search_options.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/command_args.h"
#include "cli/diagnostic.h"
#include "cli/exit_status.h"
#include "cli/quoted_text.h"
#include "search/candidate_search.h"
#include "search/md5_lanes.h"
#include "workers/worker_count.h"

namespace cloakctl {
namespace {

/* The arithmetic of a search of the hints: how many /64s, and what each
 * mask may expect besides its own. */
std::string hint_odds(std::uint64_t candidates) {
    return std::to_string(candidates) +
           " /64s to search for a 32-bit third component: expected chance matches for each "
           "*:*:C3:IP mask (other /64s with its component): " +
           chance_text(chance_matches(candidates));
}

/* Refuses hints that would give likely chance matches, unless forced. */
int check_hint_odds(const char *command, const SearchOptions &search) {
    const std::uint64_t candidates = hint_candidates(distinct_hints(search.hints));
    if (chance_matches(candidates) <= kLikelyChanceMatch)
        return EXIT_OK;
    if (search.force) {
        diagnose(command, "--force: " + hint_odds(candidates) +
                              "; a mask that several /64s have is reported and kept as it stands");
        return EXIT_OK;
    }
    const int widest = widest_useful_hint();
    return command_usage_error(
        command, "--ipv6-prefix: " + hint_odds(candidates) +
                     ", and a mask that several /64s have can be neither recovered nor "
                     "translated; chance matches stay under 1 in " +
                     std::to_string(std::lround(1 / kLikelyChanceMatch)) + " up to " +
                     std::to_string(most_useful_candidates()) + " /64s: a /" +
                     std::to_string(widest) + " at the widest (" +
                     chance_text(chance_matches(std::uint64_t{1} << (64 - widest))) +
                     "), a /48 gives " + chance_text(chance_matches(std::uint64_t{1} << 16)) +
                     "; name narrower networks, or give --force to search anyway");
}

} // namespace

int read_search_options(const char *command, const char *jobs, bool line_buffered,
                        const std::vector<const char *> &prefixes, SearchOptions *out) {
    /* CLOAKCTL_LANES is the caller's setting, like an option's value:
     * one that names no width this processor runs is refused at once */
    LaneWidth width;
    std::string lanes_error;
    if (!search_lane_width(&width, &lanes_error)) {
        diagnose(command, lanes_error);
        return EXIT_USAGE;
    }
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
    request_search_progress(out->progress);
    return check_hint_odds(command, *out);
}

} // namespace cloakctl
