/*
 * ip_address.cpp - address texts through inet_pton and the host's
 * is_valid_ip, which want a terminated text: the view is copied to a small
 * buffer first, and a text too long to be an address, or with a NUL byte
 * in it, is none.
 */
#include "address/ip_address.h"

#include <arpa/inet.h>

#include <cstring>

#include "quobbleton.h"

namespace cloakctl {
namespace {

/* The view as a terminated text in buf; false when it cannot be an
 * address (too long, or a NUL byte in it). */
bool terminate(std::string_view text, char (&buf)[kMaxAddressText + 1]) {
    if (text.size() > kMaxAddressText || text.find('\0') != std::string_view::npos)
        return false;
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    return true;
}

} // namespace

int ip_family(std::string_view text) {
    char terminated[kMaxAddressText + 1];
    if (!terminate(text, terminated))
        return 0;
    const int family = is_valid_ip(terminated);
    return family == 4 || family == 6 ? family : 0;
}

int parse_ip(std::string_view text, unsigned char *addr) {
    char terminated[kMaxAddressText + 1];
    if (!terminate(text, terminated))
        return 0;
    unsigned char scratch[16];
    unsigned char *out = addr ? addr : scratch;
    if (inet_pton(AF_INET, terminated, out) == 1)
        return 4;
    if (inet_pton(AF_INET6, terminated, out) == 1)
        return 6;
    return 0;
}

} // namespace cloakctl
