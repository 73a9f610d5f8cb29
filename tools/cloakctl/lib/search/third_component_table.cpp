/*
 * third_component_table.cpp - one pass over the 65,536 /16 networks.
 */
#include "search/third_component_table.h"

#include "search/candidate_cloak.h"
#include "search/candidate_search.h"

namespace cloakctl {

bool find_third_components(minihost::Host &host, const std::vector<std::uint32_t> &wanted,
                           int workers, ComponentMatches *found, std::string *error) {
    found->clear();
    if (wanted.empty())
        return true;
    SearchSpace space;
    space.what = "/16 networks";
    space.size = 1 << 16;
    space.probe = [&host, &wanted](std::uint64_t index, std::uint32_t *value) {
        char text[kCandidateTextSize];
        ipv4_text(static_cast<std::uint32_t>(index) << 16, text);
        return probe_component(host, text, 4, 2, wanted, value);
    };
    std::vector<SearchMatch> matches;
    if (!run_search(space, workers, &matches, error))
        return false;
    for (const SearchMatch &m : matches)
        (*found)[m.value].push_back(m.index);
    return true;
}

} // namespace cloakctl
