/*
 * cidr_mask.cpp - the ban mask of an address range, from the module's
 * cloak of the range's network address (see cidr.h for why these three
 * lengths per family are the only ones a mask can cover).
 */
#include "address/cidr.h"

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
