/*
 * ipv6_hint_search.h - the /64 networks behind IPv6 third components,
 * inside networks the operator names.
 *
 * The third component of an IPv6 cloak depends on the first four groups
 * (the /64), which is far too many to try; inside a known provider
 * network it is one of 2^(64 - length) /64s: 65,536 in a /48, 2^32 in a
 * /32. The hints are searched in one pass for every wanted component of
 * the run at the same time.
 *
 * The third component has 32 bits, so each of those /64s other than the
 * one that was cloaked has it by chance with odds of 1 in 2^32: a search
 * of N /64s finds about N / 2^32 other /64s for each mask as well as its
 * own, and a mask that several /64s have cannot be told apart from the
 * others (it is reported, never translated). A /32, 2^32 /64s, gives
 * about one such match for every mask, so a search that wide is refused
 * before it starts (see search_options.h); a /48 gives 1 in 65,536.
 */
#ifndef CLOAKCTL_IPV6_HINT_SEARCH_H
#define CLOAKCTL_IPV6_HINT_SEARCH_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "search/candidate_components.h"
#include "search/component_matches.h"

namespace cloakctl {

/* The widest hint: larger ones would take hours. */
constexpr int kWidestHint = 32;

/* Chance matches a search may expect for each mask, at most: past this
 * the odds that a ban comes out ambiguous are too high to spend the
 * search on. */
constexpr double kLikelyChanceMatch = 0.01;

struct Ipv6Hint {
    std::uint64_t network = 0; /* first 64 bits, bits past the length cleared */
    int prefix = 64;           /* kWidestHint to 128; past 64 it names a single /64 */
};

/* Reads an --ipv6-prefix value: an IPv6 CIDR of length kWidestHint or
 * more. False with a one-line reason otherwise. */
bool parse_ipv6_hint(std::string_view text, Ipv6Hint *out, std::string *error);

/* The /64s the hints cover, each once: hints sorted by address, and those
 * inside another dropped. */
std::vector<Ipv6Hint> distinct_hints(std::vector<Ipv6Hint> hints);

/* Number of /64s in the hints (as distinct_hints gives them). */
std::uint64_t hint_candidates(const std::vector<Ipv6Hint> &hints);

/* The other /64s that have a mask's third component by chance, expected
 * in a search of that many /64s. */
double chance_matches(std::uint64_t candidates);

/* The most /64s a search may hold with chance_matches at most
 * kLikelyChanceMatch, and the widest single hint within that (a /39). */
std::uint64_t most_useful_candidates();
int widest_useful_hint();

/* The expected chance matches for a mask, in words: "about 1 in 256", or
 * "about 1.0" from one up. */
std::string chance_text(double expected);

/* For each value of wanted (sorted, no repeats), the /64s inside the
 * distinct hints, as their first 64 bits, whose third component it is.
 * False with a reason when the search failed. */
bool find_ipv6_networks(CandidateComponents &components, const std::vector<Ipv6Hint> &hints,
                        const std::vector<std::uint32_t> &wanted, int workers,
                        ComponentMatches *found, std::string *error);

} // namespace cloakctl

#endif /* CLOAKCTL_IPV6_HINT_SEARCH_H */
