/*
 * nearest_name.cpp - the edit distance between two names.
 */
#include "nearest_name.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace nearest_name {
namespace {

// Counts the edits between two names, giving limit + 1 as soon as the limit is certainly passed.
// Three rows of the table are kept, because a swap looks back two rows.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

/* Optimal string alignment distance, one row band at a time. */
std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t limit) {
    const std::size_t over = limit + 1;
    if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit)
        return over;
    std::vector<std::size_t> before(b.size() + 1), prev(b.size() + 1), row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); j++)
        prev[j] = j;
    for (std::size_t i = 1; i <= a.size(); i++) {
        row[0] = i;
        std::size_t best = row[0];
        for (std::size_t j = 1; j <= b.size(); j++) {
            const bool same = lower(a[i - 1]) == lower(b[j - 1]);
            row[j] = std::min({prev[j] + 1, row[j - 1] + 1, prev[j - 1] + (same ? 0 : 1)});
            // A swap of neighbours costs one edit: ab to ba gives 1 where two replacements would
            // give 2.
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
                lower(a[i - 2]) == lower(b[j - 1]))
                row[j] = std::min(row[j], before[j - 2] + 1);
            best = std::min(best, row[j]);
        }
        // Later rows cannot fall below this minimum, even through a swap: its source cell plus 1
        // already bounds a cell of this row.
        if (best > limit)
            return over;
        std::swap(before, prev);
        std::swap(prev, row);
    }
    return std::min(prev[b.size()], over);
}

} // namespace nearest_name
