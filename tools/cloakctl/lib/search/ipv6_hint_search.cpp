/*
 * ipv6_hint_search.cpp - every /64 of every hint, in one search space.
 */
#include "search/ipv6_hint_search.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "address/cidr.h"
#include "address/ip_address.h"
#include "cli/parse_failure.h"
#include "cli/quoted_text.h"

namespace cloakctl {
namespace {

int length64(const Ipv6Hint &h) {
    return std::min(h.prefix, 64);
}

std::uint64_t size_of(const Ipv6Hint &h) {
    return std::uint64_t{1} << (64 - length64(h));
}

bool contains(const Ipv6Hint &outer, const Ipv6Hint &inner) {
    const int shift = 64 - length64(outer);
    return length64(inner) >= length64(outer) &&
           (outer.network >> shift) == (inner.network >> shift);
}

} // namespace

bool parse_ipv6_hint(std::string_view text, Ipv6Hint *out, std::string *error) {
    Cidr range;
    if (!parse_cidr(text, &range, error))
        return false;
    if (range.family != 6)
        return reject(error, quoted(range.address) + " is not an IPv6 network");
    if (range.prefix < kWidestHint)
        return reject(error, "/" + std::to_string(range.prefix) + " is wider than /" +
                                 std::to_string(kWidestHint) + ", the widest network searched");
    unsigned char addr[16];
    parse_ip(range.address, addr);
    Ipv6Hint hint;
    for (int i = 0; i < 8; i++)
        hint.network = hint.network << 8 | addr[i];
    hint.prefix = range.prefix;
    if (hint.prefix < 64)
        hint.network &= ~((std::uint64_t{1} << (64 - hint.prefix)) - 1);
    *out = hint;
    return true;
}

std::vector<Ipv6Hint> distinct_hints(std::vector<Ipv6Hint> hints) {
    std::sort(hints.begin(), hints.end(), [](const Ipv6Hint &a, const Ipv6Hint &b) {
        return a.network != b.network ? a.network < b.network : length64(a) < length64(b);
    });
    std::vector<Ipv6Hint> kept;
    for (const Ipv6Hint &h : hints)
        if (kept.empty() || !contains(kept.back(), h))
            kept.push_back(h);
    return kept;
}

std::uint64_t hint_candidates(const std::vector<Ipv6Hint> &hints) {
    std::uint64_t total = 0;
    for (const Ipv6Hint &h : hints)
        total += size_of(h);
    return total;
}

double chance_matches(std::uint64_t candidates) {
    return std::ldexp(static_cast<double>(candidates), -32);
}

std::uint64_t most_useful_candidates() {
    return static_cast<std::uint64_t>(std::ldexp(kLikelyChanceMatch, 32));
}

int widest_useful_hint() {
    int length = kWidestHint;
    while (length < 64 && (std::uint64_t{1} << (64 - length)) > most_useful_candidates())
        length++;
    return length;
}

std::string chance_text(double expected) {
    char text[64];
    if (expected >= 1)
        std::snprintf(text, sizeof text, "about %.1f", expected);
    else if (expected > 0)
        std::snprintf(text, sizeof text, "about 1 in %.0f", 1 / expected);
    else
        std::snprintf(text, sizeof text, "none");
    return text;
}

bool find_ipv6_networks(CandidateComponents &components, const std::vector<Ipv6Hint> &hints,
                        const std::vector<std::uint32_t> &wanted, int workers,
                        ComponentMatches *found, std::string *error) {
    found->clear();
    if (wanted.empty() || hints.empty())
        return true;
    /* starts[k] is the index of hint k's first /64 in the search space */
    std::vector<std::uint64_t> starts;
    std::uint64_t total = 0;
    for (const Ipv6Hint &h : hints) {
        starts.push_back(total);
        total += size_of(h);
    }
    const auto network_at = [&hints, &starts](std::uint64_t index) {
        const std::size_t k =
            static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), index) -
                                     starts.begin()) -
            1;
        return hints[k].network + (index - starts[k]);
    };
    CandidateSpace space;
    space.what = "/64 networks";
    space.size = total;
    space.form = CandidateForm::Network64;
    space.number = network_at;
    space.wanted = [&wanted](std::uint64_t) -> const std::vector<std::uint32_t> & {
        return wanted;
    };
    /* a hint's /64s count up */
    space.run_end = [&starts, total](std::uint64_t index) {
        const auto next = std::upper_bound(starts.begin(), starts.end(), index);
        return next == starts.end() ? total : *next;
    };
    space.note =
        "expected chance matches for each *:*:C3:IP mask: " + chance_text(chance_matches(total));
    std::vector<SearchMatch> matches;
    if (!components.search(space, workers, &matches, error))
        return false;
    for (const SearchMatch &m : matches)
        (*found)[m.value].push_back(network_at(m.index));
    return true;
}

} // namespace cloakctl
