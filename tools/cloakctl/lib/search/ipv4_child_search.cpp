/*
 * ipv4_child_search.cpp - 256 children per parent network, all parents
 * in one pass.
 */
#include "search/ipv4_child_search.h"

#include "search/candidate_cloak.h"
#include "search/candidate_search.h"

namespace cloakctl {

bool search_children(minihost::Host &host, ChildLevel level, const std::vector<ChildSearch> &jobs,
                     int workers, std::vector<ChildMatch> *found, std::string *error) {
    found->clear();
    if (jobs.empty())
        return true;
    const bool networks = level == ChildLevel::Network24;
    SearchSpace space;
    space.what = networks ? "/24 networks" : "addresses";
    space.size = jobs.size() * 256;
    space.probe = [&host, &jobs, networks](std::uint64_t index, std::uint32_t *value) {
        const ChildSearch &job = jobs[index / 256];
        const auto n = static_cast<std::uint32_t>(index % 256);
        const std::uint32_t address = networks ? job.parent << 16 | n << 8 : job.parent << 8 | n;
        char text[kCandidateTextSize];
        ipv4_text(address, text);
        return probe_component(host, text, 4, networks ? 1 : 0, job.wanted, value);
    };
    std::vector<SearchMatch> matches;
    if (!run_search(space, workers, &matches, error))
        return false;
    found->reserve(matches.size());
    for (const SearchMatch &m : matches) {
        const std::uint32_t parent = jobs[m.index / 256].parent;
        found->push_back(
            {parent, m.value, parent << 8 | static_cast<std::uint32_t>(m.index % 256)});
    }
    return true;
}

} // namespace cloakctl
