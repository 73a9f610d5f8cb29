/*
 * cloak_set.cpp - a sorted vector, folded when it has doubled.
 */
#include "search/cloak_set.h"

#include <algorithm>
#include <tuple>

namespace cloakctl {
namespace {

/* Components not given are 0 (cloak_form.h), so the fields decide. */
auto key(const IpCloak &c) {
    return std::tie(c.family, c.given[0], c.given[1], c.given[2], c.component[0], c.component[1],
                    c.component[2]);
}

bool before(const IpCloak &a, const IpCloak &b) {
    return key(a) < key(b);
}

bool same(const IpCloak &a, const IpCloak &b) {
    return key(a) == key(b);
}

/* Folding this many at least, so that small lists are folded once. */
constexpr std::size_t kFirstFold = 1 << 16;

} // namespace

void CloakSet::add(const IpCloak &cloak) {
    cloaks_.push_back(cloak);
    if (cloaks_.size() >= std::max(kFirstFold, 2 * folded_))
        fold();
}

void CloakSet::fold() {
    std::sort(cloaks_.begin(), cloaks_.end(), before);
    cloaks_.erase(std::unique(cloaks_.begin(), cloaks_.end(), same), cloaks_.end());
    folded_ = cloaks_.size();
}

void CloakSet::seal() {
    fold();
}

std::size_t CloakSet::find(const IpCloak &cloak) const {
    const auto it = std::lower_bound(cloaks_.begin(), cloaks_.end(), cloak, before);
    return it != cloaks_.end() && same(*it, cloak) ? static_cast<std::size_t>(it - cloaks_.begin())
                                                   : npos;
}

} // namespace cloakctl
