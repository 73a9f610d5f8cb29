/*
 * third_component_table.cpp - one pass over the 65,536 /16 networks.
 */
#include "search/third_component_table.h"

namespace cloakctl {

bool find_third_components(CandidateComponents &components,
                           const std::vector<std::uint32_t> &wanted, int workers,
                           std::vector<SearchMatch> *found, std::string *error) {
    found->clear();
    if (wanted.empty())
        return true;
    CandidateSpace space;
    space.what = "/16 networks";
    space.size = 1 << 16;
    space.form = CandidateForm::Network16;
    space.number = [](std::uint64_t index) { return index; };
    space.wanted = [&wanted](std::uint64_t) -> const std::vector<std::uint32_t> & {
        return wanted;
    };
    return components.search(space, workers, found, error);
}

} // namespace cloakctl
