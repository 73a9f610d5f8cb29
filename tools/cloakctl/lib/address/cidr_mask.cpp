/*
 * cidr_mask.cpp - the ban masks of an address range, from the module's
 * cloaks of the networks in it (see cidr.h for why these lengths per
 * family are the only ones a mask can cover).
 */
#include "address/cidr.h"

#include <arpa/inet.h>

#include "address/ip_address.h"
#include "cli/parse_failure.h"
#include "cli/quoted_text.h"

namespace cloakctl {
namespace {

struct Family {
    int full, middle, widest; /* the lengths a mask covers, narrowest first */
    char separator;
    const char *name;
};

constexpr Family kIpv4{32, 24, 16, '.', "IPv4"};
constexpr Family kIpv6{128, 112, 64, ':', "IPv6"};

const Family *family_of(const Cidr &range) {
    return range.family == 4 ? &kIpv4 : range.family == 6 ? &kIpv6 : nullptr;
}

std::string slash(int prefix) {
    return "/" + std::to_string(prefix);
}

bool is_component(std::string_view text) {
    if (text.empty() || text.size() > 8)
        return false;
    for (const char ch : text)
        if (!((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f')))
            return false;
    return true;
}

/* Splits "C1?C2?C3?IP" at the separator; false unless it has that shape. */
bool split_cloak(std::string_view cloak, char separator, std::string_view parts[3]) {
    std::string_view rest = cloak;
    for (int i = 0; i < 3; i++) {
        const std::size_t at = rest.find(separator);
        if (at == std::string_view::npos || !is_component(rest.substr(0, at)))
            return false;
        parts[i] = rest.substr(0, at);
        rest.remove_prefix(at + 1);
    }
    return rest == "IP";
}

} // namespace

int mask_prefix(const Cidr &range, std::string *warning, std::string *error) {
    if (warning)
        warning->clear();
    const Family *f = family_of(range);
    if (!f || range.prefix < 0 || range.prefix > f->full) {
        reject(error, "not an IPv4 or IPv6 range");
        return -1;
    }
    if (range.prefix < f->widest) {
        reject(error, slash(range.prefix) + " is wider than " + slash(f->widest) + ", the widest " +
                          f->name + " range a cloak mask can cover");
        return -1;
    }
    const int covered = range.prefix == f->full     ? f->full
                        : range.prefix >= f->middle ? f->middle
                                                    : f->widest;
    if (covered != range.prefix && warning)
        *warning = "widened from " + slash(range.prefix) + " to " + slash(covered) + ": " +
                   f->name + " cloak masks cover " + slash(f->full) + ", " + slash(f->middle) +
                   " or " + slash(f->widest) + " only";
    if (error)
        error->clear();
    return covered;
}

ExactCover exact_cover(const Cidr &range) {
    const Family *f = family_of(range);
    ExactCover cover;
    if (!f || range.prefix <= 0 || range.prefix > f->full)
        return cover;
    cover.length = range.prefix <= f->widest   ? f->widest
                   : range.prefix <= f->middle ? f->middle
                                               : f->full;
    cover.count = std::uint64_t{1} << (cover.length - range.prefix);
    return cover;
}

std::string inner_network(const Cidr &range, int length, std::uint64_t index) {
    unsigned char addr[16] = {};
    const int family = parse_ip(range.address, addr);
    const int bits = family == 4 ? 32 : 128;
    if (family == 0 || length <= 0 || length > bits)
        return range.address;
    /* the index fills the bits from range.prefix up to length */
    unsigned __int128 offset = static_cast<unsigned __int128>(index) << (bits - length);
    for (int i = bits / 8 - 1; i >= 0 && offset; i--, offset >>= 8)
        addr[i] |= static_cast<unsigned char>(offset & 0xff);
    char text[INET6_ADDRSTRLEN];
    if (!inet_ntop(family == 4 ? AF_INET : AF_INET6, addr, text, sizeof text))
        return range.address;
    return text;
}

std::string whole_family_mask(int family) {
    return family == 4 ? "*.*.*.IP" : "*:*:*:IP";
}

bool build_mask(const Cidr &range, std::string_view cloak, MaskResult *out, std::string *error) {
    *out = MaskResult{};
    const int covered = mask_prefix(range, &out->warning, error);
    if (covered < 0)
        return false;
    const Family &f = *family_of(range);
    std::string_view parts[3];
    if (!split_cloak(cloak, f.separator, parts))
        return reject(error, "the module's cloak " + quoted(cloak) + " is not an " + f.name +
                                 " address cloak");

    const std::string sep(1, f.separator);
    if (covered == f.full)
        out->mask = cloak;
    else if (covered == f.middle)
        out->mask = "*" + sep + std::string(parts[1]) + sep + std::string(parts[2]) + sep + "IP";
    else
        out->mask = "*" + sep + "*" + sep + std::string(parts[2]) + sep + "IP";
    return true;
}

} // namespace cloakctl
