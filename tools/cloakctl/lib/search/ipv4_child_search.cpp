/*
 * ipv4_child_search.cpp - 256 children per parent network, all parents
 * in one pass.
 */
#include "search/ipv4_child_search.h"

namespace cloakctl {

bool search_children(CandidateComponents &components, ChildLevel level,
                     const std::vector<ChildSearch> &jobs, int workers,
                     std::vector<ChildMatch> *found, std::string *error) {
    found->clear();
    // Without parents there is nothing to scan, and found is already empty.
    if (jobs.empty())
        return true;
    const bool networks = level == ChildLevel::Network24;
    CandidateSpace space;
    space.what = networks ? "/24 networks" : "addresses";
    space.size = jobs.size() * 256;
    space.form = networks ? CandidateForm::Network24 : CandidateForm::Address;
    // Each job owns 256 consecutive indexes: index 515 is child 3 of job 2, and with parent 0x0A01
    // its number is 0x0A0103.
    space.number = [&jobs](std::uint64_t index) {
        return std::uint64_t{jobs[index / 256].parent} << 8 | index % 256;
    };
    // Returns a reference into jobs, not a copy, so jobs must stay unchanged while the search
    // runs.
    space.wanted = [&jobs](std::uint64_t index) -> const std::vector<std::uint32_t> & {
        return jobs[index / 256].wanted;
    };
    std::vector<SearchMatch> matches;
    if (!components.search(space, workers, &matches, error))
        return false;
    found->reserve(matches.size());
    // The same division turns a match's index back into parent and child; a parent has at most 24
    // bits, so the shift fits in 32.
    for (const SearchMatch &m : matches) {
        const std::uint32_t parent = jobs[m.index / 256].parent;
        found->push_back(
            {parent, m.value, parent << 8 | static_cast<std::uint32_t>(m.index % 256)});
    }
    return true;
}

} // namespace cloakctl
