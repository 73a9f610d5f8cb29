/*
 * suggestion.cpp - the nearest known name to a typo.
 */
#include "cli/suggestion.h"

#include "unclaimed_directives.h"

namespace cloakctl {

std::string did_you_mean(std::string_view typed, const std::vector<std::string_view> &known) {
    if (typed.empty())
        return {};
    std::string_view best;
    // Starting one above the bound lets the single strict comparison do two jobs: it rejects names
    // beyond the bound and keeps the first of equally near ones.
    std::size_t best_distance = minihost::kMaxTypoDistance + 1;
    for (const std::string_view name : known) {
        const std::size_t d = minihost::edit_distance(typed, name, minihost::kMaxTypoDistance);
        if (d < best_distance) {
            best = name;
            best_distance = d;
        }
    }
    // The result begins with a semicolon so that it can be appended directly to an error message.
    return best.empty() ? std::string() : "; did you mean " + std::string(best) + "?";
}

} // namespace cloakctl
