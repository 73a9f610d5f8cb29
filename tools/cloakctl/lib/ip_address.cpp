/*
 * ip_address.cpp - address texts through inet_pton, which wants a
 * terminated text: the view is copied to a small buffer first, and a text
 * too long to be an address, or with a NUL byte in it, is none.
 */
#include "ip_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace cloakctl {

int parse_ip(std::string_view text, unsigned char *addr) {
    if (text.size() > kMaxAddressText || text.find('\0') != std::string_view::npos)
        return 0;
    char terminated[kMaxAddressText + 1];
    std::memcpy(terminated, text.data(), text.size());
    terminated[text.size()] = '\0';
    unsigned char scratch[16];
    unsigned char *out = addr ? addr : scratch;
    if (inet_pton(AF_INET, terminated, out) == 1)
        return 4;
    if (inet_pton(AF_INET6, terminated, out) == 1)
        return 6;
    return 0;
}

} // namespace cloakctl
