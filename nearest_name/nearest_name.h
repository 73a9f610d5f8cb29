/*
 * nearest_name.h - "did you mean ...?": the known name nearest to a typo.
 * One measure and one bound for every suggestion, so that a typo is caught
 * alike wherever it is made: the host's mistyped configuration directives
 * (minihost/unclaimed_directives.h) and cloakctl's mistyped commands and
 * options. It stands below both, and builds on the C++ library alone.
 *
 * The measure is the number of edits (insert, delete, replace, swap two
 * neighbours; letter case aside) that turn one name into the other.
 */
#ifndef NEAREST_NAME_H
#define NEAREST_NAME_H

#include <cstddef>
#include <iterator>
#include <string_view>

namespace nearest_name {

/* Names further apart than this are not suggested. */
constexpr std::size_t kMaxDistance = 2;

/* Edits between two names, letter case aside; anything beyond limit counts
 * as limit + 1. */
std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t limit);

/* The element of names nearest to typed within kMaxDistance edits (the
 * first of equally near ones), or null when none is near enough. */
template <typename Names>
auto nearest(std::string_view typed, const Names &names) -> decltype(&*std::begin(names)) {
    decltype(&*std::begin(names)) best = nullptr;
    std::size_t best_distance = kMaxDistance + 1;
    for (const auto &name : names) {
        const std::size_t d = edit_distance(typed, name, kMaxDistance);
        if (d < best_distance) {
            best = &name;
            best_distance = d;
        }
    }
    return best;
}

} // namespace nearest_name

#endif /* NEAREST_NAME_H */
