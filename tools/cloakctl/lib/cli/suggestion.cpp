/*
 * suggestion.cpp - the nearest known name to a typo.
 */
#include "cli/suggestion.h"

#include "nearest_name.h"

namespace cloakctl {

std::string did_you_mean(std::string_view typed, const std::vector<std::string_view> &known) {
    if (typed.empty())
        return {};
    const std::string_view *best = nearest_name::nearest(typed, known);
    return !best || best->empty() ? std::string() : "; did you mean " + std::string(*best) + "?";
}

} // namespace cloakctl
