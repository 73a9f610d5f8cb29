/*
 * search_split.h - one pass over a space of candidates, shared out among
 * worker processes.
 *
 * A search space is numbered 0 to size - 1. The probe cloaks candidate
 * `index` through the loaded module and says whether the component it
 * gives is one that is wanted. The space is cut into N contiguous shares,
 * one per worker (worker_process.h: a fork, so each has its own copy of
 * the module and of everything the probe reads); each worker sends back
 * its matches in index order, and the shares are joined in order, so the
 * matches are the same, in the same order, for every N.
 */
#ifndef CLOAKCTL_SEARCH_SPLIT_H
#define CLOAKCTL_SEARCH_SPLIT_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cloakctl {

struct SearchMatch {
    std::uint64_t index; /* of the candidate */
    std::uint32_t value; /* the component it gave */
};

/* True, with the candidate's component in *value, when it is wanted. Runs
 * in a worker: it must keep nothing the parent needs. */
using CandidateProbe = std::function<bool(std::uint64_t index, std::uint32_t *value)>;

struct SearchSpace {
    std::string what; /* for the progress line: "/16 networks" */
    std::uint64_t size = 0;
    CandidateProbe probe;
};

/* Fewest candidates worth a worker of their own: smaller searches use
 * fewer workers, down to one, which runs in this process. */
constexpr std::uint64_t kMinShare = 1024;

/* Runs the probe over the whole space on up to `workers` workers, with
 * progress on a terminal. The matches in index order; false with a reason
 * naming every worker that failed (how it ended) when the pass could not
 * be completed. */
bool run_search(const SearchSpace &space, int workers, std::vector<SearchMatch> *matches,
                std::string *error);

} // namespace cloakctl

#endif /* CLOAKCTL_SEARCH_SPLIT_H */
