/*
 * cloak_recovery.h - the networks behind a list of cloaks and cloak
 * masks, found with the loaded module and its keys.
 *
 *   C1.C2.C3.IP  the address          *.C2.C3.IP  its /24      *.*.C3.IP  its /16
 *   *:*:C3:IP    its /64, inside one of the --ipv6-prefix networks
 *
 * Each search space is scanned once for all lines together: the /16 table
 * of third components, then the /24s of every /16 that a line needs, then
 * the addresses of every /24 that a line needs, and the IPv6 hints. Every
 * match is the module's own (candidate_components.h), so the answers are
 * exact for whatever module and keys are loaded.
 */
#ifndef CLOAKCTL_CLOAK_RECOVERY_H
#define CLOAKCTL_CLOAK_RECOVERY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "address/cloak_form.h"
#include "search/candidate_components.h"
#include "search/ipv6_hint_search.h"

namespace cloakctl {

struct Network {
    int family = 4;         /* 4 or 6 */
    std::uint64_t bits = 0; /* IPv4: the 32-bit address; IPv6: the first 64 bits */
    int prefix = 32;        /* 16, 24 or 32 (IPv4); 64 (IPv6) */
};

/* "192.0.2.1", "192.0.2.0/24", "192.0.0.0/16", "2001:db8:1:2::/64". */
std::string network_text(const Network &n);

/* The address text of the network's first address, as a candidate is
 * cloaked (see candidate_cloak.h). */
std::string network_address(const Network &n);

enum class Recovery {
    Searchable,     /* classify_cloak: a cloak of a shape that can be searched */
    Found,          /* searched: candidates holds every match, in ascending order */
    NoMatch,        /* a searchable cloak that nothing has */
    NoCloak,        /* no address or host-name cloak at all */
    NoComponent,    /* a cloak mask with every component "*" */
    HostName,       /* a host-name cloak */
    OtherShape,     /* a cloak mask of a shape that cannot be searched (A.*.C.IP) */
    Ipv6Address,    /* a full IPv6 cloak */
    Ipv6Network112, /* an IPv6 *:C2:C3:IP mask */
    NeedsHint,      /* *:*:C3:IP without any --ipv6-prefix */
};

struct CloakRecovery {
    Recovery outcome = Recovery::NoCloak;
    IpCloak cloak;
    std::vector<Network> candidates;
};

/* What text is, by its shape alone: Searchable for a cloak that can be
 * searched (with *cloak read), another outcome for one that cannot,
 * NoCloak for no cloak at all. prefix is the cloak prefix, which
 * host-name cloaks begin with. */
Recovery classify_cloak(std::string_view text, std::string_view prefix, bool have_hints,
                        IpCloak *cloak);

/* Why a cloak gave no network (any outcome but Searchable, Found, NoCloak
 * and NoComponent); keys ("", " under the old keys") is said of a cloak that
 * no address has. */
std::string recovery_problem(const CloakRecovery &found, std::string_view keys);

/* "N addresses" or "N networks": the candidates, which share the cloak
 * when there is more than one. */
std::string colliding_candidates(const CloakRecovery &found);

/* The networks, as uncloak writes them, separated by spaces. */
std::string listed(const std::vector<Network> &candidates);

/* What the searches found for each cloak of a run: the networks behind
 * it, in ascending order. A cloak costs 4 bytes, its lowest network's
 * bits (every IPv4 network fits), or kNone for a cloak without one; the
 * rare cloak whose network does not fit (an IPv6 /64, or the address
 * 255.255.255.255, which is kNone) or that more than one network has
 * (its components collide) costs the others besides. */
class RecoveredNetworks {
  public:
    void reset(std::size_t cloaks);
    void add(std::size_t k, std::uint64_t bits);
    /* Once every network is added: each cloak's in ascending order. */
    void finish();

    std::size_t count(std::size_t k) const;
    /* The lowest network's bits (see Network); count(k) must be > 0. */
    std::uint64_t first(std::size_t k) const;
    std::vector<std::uint64_t> all(std::size_t k) const;

  private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    bool held(std::size_t k) const { return first_[k] != kNone || wide_.count(k); }
    void set_first(std::size_t k, std::uint64_t bits);

    std::vector<std::uint32_t> first_;
    std::unordered_map<std::size_t, std::uint64_t> wide_; /* first_ is kNone */
    std::unordered_map<std::size_t, std::vector<std::uint64_t>> more_;
};

/* The network of a cloak's shape (an address, a /24, a /16 or a /64)
 * given its bits. */
Network network_of(const IpCloak &cloak, std::uint64_t bits);

/* Cloak k of the run as a whole: Found with its networks, or NoMatch. */
CloakRecovery recovery_of(const IpCloak &cloak, const RecoveredNetworks &found, std::size_t k);

/* Recovers each of cloaks, every one of which classify_cloak found
 * searchable; out is indexed as cloaks is. Memory is 8 bytes a cloak
 * besides out (the IPv4 cloaks' order by third component, and the
 * distinct third components while the /16s are searched) and a few MiB:
 * the /24s and the addresses below them are searched for a batch of /16s
 * at a time, each /16 and each /24 once. False with a reason when a
 * search failed. */
bool recover_cloaks(CandidateComponents &components, const std::vector<IpCloak> &cloaks,
                    const std::vector<Ipv6Hint> &hints, int workers, RecoveredNetworks *out,
                    std::string *error);

} // namespace cloakctl

#endif /* CLOAKCTL_CLOAK_RECOVERY_H */
