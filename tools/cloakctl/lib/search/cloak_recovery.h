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
 * candidate is cloaked by the module itself, so the answers are exact for
 * whatever module and keys are loaded.
 */
#ifndef CLOAKCTL_CLOAK_RECOVERY_H
#define CLOAKCTL_CLOAK_RECOVERY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cloak_form.h"
#include "ipv6_hint_search.h"
#include "module_loader.h"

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
    Found,          /* candidates holds every match, in ascending order */
    NoMatch,        /* a searchable cloak that nothing has */
    NoCloak,        /* no address or host-name cloak at all */
    NoComponent,    /* a cloak mask with every component "*" */
    HostName,       /* a host-name cloak */
    OtherShape,     /* a cloak mask of a shape that cannot be searched (A.*.C.IP) */
    Ipv6Address,    /* a full IPv6 cloak */
    Ipv6Network112, /* an IPv6 *:C2:C3:IP mask */
    NeedsHint,      /* *:*:C3:IP without any --ipv6-prefix */
};

struct LineRecovery {
    Recovery outcome = Recovery::NoCloak;
    IpCloak cloak;
    std::vector<Network> candidates;
};

/* Why a line's cloak gave no network (any outcome but Found, NoCloak and
 * NoComponent); keys ("", " under the old keys") is said of a cloak that
 * no address has. */
std::string recovery_problem(const LineRecovery &line, std::string_view keys);

/* "N addresses" or "N networks": the line's candidates, which share its
 * cloak when there is more than one. */
std::string colliding_candidates(const LineRecovery &line);

/* "cloakctl: line N: message" on standard error, or "argument N" when the
 * input came from the command line (from_arguments); N counts from 1. */
void report_line(std::size_t line, const std::string &message, bool from_arguments);

/* Recovers every host part of hosts; prefix is the cloak prefix, which
 * host-name cloaks begin with. False with a reason when a search failed. */
bool recover_networks(minihost::Host &host, const std::vector<std::string_view> &hosts,
                      std::string_view prefix, const std::vector<Ipv6Hint> &hints, int workers,
                      std::vector<LineRecovery> *out, std::string *error);

} // namespace cloakctl

#endif /* CLOAKCTL_CLOAK_RECOVERY_H */
