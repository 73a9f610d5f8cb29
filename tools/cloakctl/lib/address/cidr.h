/*
 * cidr.h - address ranges for `cloakctl mask`, and the ban mask that
 * matches the cloaks of every address in a range.
 *
 * An IPv4 cloak is C1.C2.C3.IP: C3 depends only on the first two numbers
 * of the address, C2 on the first three, C1 on the whole address text. An
 * IPv6 cloak is C1:C2:C3:IP: C3 depends on the first four groups, C2 on the
 * first seven. So a mask can cover exactly these ranges:
 *
 *   IPv4  /32 the full cloak   /24 *.C2.C3.IP   /16 *.*.C3.IP   /0 *.*.*.IP
 *   IPv6  /128 the full cloak  /112 *:C2:C3:IP  /64 *:*:C3:IP   /0 *:*:*:IP
 *
 * A range of a length in between holds 2^(L - length) ranges of the next
 * narrower of these lengths L, and their masks together cover it exactly
 * (a /22 is four /24s, four *.C2.C3.IP masks); the next wider length
 * covers it with one mask that bans more than the range.
 *
 * Any address in a range gives the same mask; the range's network
 * address is the one cloaked, in its canonical text, which is also the
 * text the daemon shows for a client at that address (what the full cloak
 * of a /32 or /128 depends on).
 */
#ifndef CLOAKCTL_CIDR_H
#define CLOAKCTL_CIDR_H

#include <cstdint>
#include <string>
#include <string_view>

namespace cloakctl {

struct Cidr {
    int family;          /* 4 or 6 */
    std::string address; /* the network address text in canonical form, host bits cleared */
    int prefix;          /* 0 to 32 (IPv4) or 128 (IPv6) */
};

/* Reads "ADDRESS/LENGTH", or an address alone as a range of one address
 * (/32 or /128). LENGTH is decimal without leading zeros. Host bits may be
 * set; they are cleared. False with a one-line reason otherwise. */
bool parse_cidr(std::string_view text, Cidr *out, std::string *error);

/* Zeroes every bit of the address's bytes (4 or 16 of them, network
 * order) past the first prefix bits. */
void clear_host_bits(unsigned char *addr, int bytes, int prefix);

/* The prefix length of the mask that covers the range: the range's own
 * length when a mask can cover exactly it, else the next wider length that
 * one can, with a warning naming both in *warning (cleared otherwise).
 * -1 with a reason in *error for a range wider than /16 or /64. */
int mask_prefix(const Cidr &range, std::string *warning, std::string *error);

/* The ranges whose masks together cover a range exactly: count ranges of
 * the length, the widest a mask covers exactly that is no wider than the
 * range (the range's own when a mask covers it). */
struct ExactCover {
    int length = 0;
    std::uint64_t count = 1; /* 2^(length - range.prefix) */
};
ExactCover exact_cover(const Cidr &range);

/* The network address text, in canonical form, of the index-th range of
 * that length inside the range, in address order (index from 0 to 2^(length
 * - range.prefix) - 1). */
std::string inner_network(const Cidr &range, int length, std::uint64_t index);

/* "*.*.*.IP" or "*:*:*:IP": the mask of every address of the family, the
 * one that covers a /0. */
std::string whole_family_mask(int family);

struct MaskResult {
    std::string mask;    /* the host part of the ban mask */
    std::string warning; /* empty unless the range was widened */
};

/* The mask for the range, given the module's cloak of range.address.
 * False with a reason when the range is too wide (see mask_prefix) or the
 * cloak is not an address cloak of the range's family. */
bool build_mask(const Cidr &range, std::string_view cloak, MaskResult *out, std::string *error);

} // namespace cloakctl

#endif /* CLOAKCTL_CIDR_H */
