/*
 * cloak_form.h - reading a cloak, or a ban mask's host part, back into
 * its components, and writing one from its components.
 *
 * An address cloak is C1.C2.C3.IP (IPv4) or C1:C2:C3:IP (IPv6), each
 * component 1 to 8 hexadecimal digits as the module writes it (%X: no
 * leading zeros). In a cloak mask any component may be "*". Ban masks
 * match without regard to case, so lower-case digits and "ip" are read
 * too. A host-name cloak is PREFIX-H, or PREFIX-H. and a domain.
 */
#ifndef CLOAKCTL_CLOAK_FORM_H
#define CLOAKCTL_CLOAK_FORM_H

#include <cstdint>
#include <string>
#include <string_view>

namespace cloakctl {

struct IpCloak {
    std::uint8_t family = 0;         /* 4 or 6 */
    bool given[3] = {};              /* first, second, third component: false for "*" */
    std::uint32_t component[3] = {}; /* the values of the given ones */
};

/* True when text is an address cloak or cloak mask in the form above. */
bool parse_ip_cloak(std::string_view text, IpCloak *out);

/* The address cloak or cloak mask in shape's form (its family, which
 * components are "*") for the components c, as the module writes them. */
std::string cloak_text(const IpCloak &shape, const std::uint32_t c[3]);

/* True when text is a host-name cloak made with this cloak prefix. */
bool is_host_name_cloak(std::string_view text, std::string_view prefix);

/* True when text, read as neither of the above, still holds what stands
 * for a cloak's component, which changes with the keys: a label of hex
 * digits (and '*' '?') right before an "IP" label ("*.C3.IP", "*.C2.C3?.IP",
 * "?C1.C2.C3.IP", "A.B.C.IP-1"), or a word of 5 to 8 hex digits, which no
 * address or address mask holds, beside another hex label ("A.B.C.IPx",
 * "C1.C2.C3.*") or, with a letter among them, in a mask with '*' or '?'
 * ("*DEADBEEF*", "*-C1.example.net"). Ban masks match without regard to
 * case. */
bool holds_cloak_component(std::string_view text);

} // namespace cloakctl

#endif /* CLOAKCTL_CLOAK_FORM_H */
