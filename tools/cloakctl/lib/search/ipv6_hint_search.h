/*
 * ipv6_hint_search.h - the /64 networks behind IPv6 third components,
 * inside networks the operator names.
 *
 * The third component of an IPv6 cloak depends on the first four groups
 * (the /64), which is far too many to try; inside a known provider
 * network it is one of 2^(64 - length) /64s: 65,536 in a /48, 2^32 in a
 * /32. The hints are searched in one pass for every wanted component of
 * the run at the same time.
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

/* For each value of wanted (sorted, no repeats), the /64s inside the
 * distinct hints, as their first 64 bits, whose third component it is.
 * False with a reason when the search failed. */
bool find_ipv6_networks(CandidateComponents &components, const std::vector<Ipv6Hint> &hints,
                        const std::vector<std::uint32_t> &wanted, int workers,
                        ComponentMatches *found, std::string *error);

} // namespace cloakctl

#endif /* CLOAKCTL_IPV6_HINT_SEARCH_H */
