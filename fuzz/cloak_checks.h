/*
 * cloak_checks.h - the properties every cloak must have, checked by the
 * fuzz targets on each result. A broken property aborts with a message, so
 * libFuzzer keeps the input as a crash just as for a sanitizer report.
 */
#ifndef CLOAK_FUZZ_CLOAK_CHECKS_H
#define CLOAK_FUZZ_CLOAK_CHECKS_H

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace cloak_fuzz {

/* Sizes of the module's result buffers: the cloak must end inside them. */
constexpr std::size_t kHostResultSize = 64;
constexpr std::size_t kIpResultSize = 128;

[[noreturn]] inline void fail(const char *what, std::string_view detail) {
    std::fprintf(stderr, "cloak property broken: %s [%.*s]\n", what,
                 static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline void require(bool ok, const char *what, std::string_view detail = {}) {
    if (!ok)
        fail(what, detail);
}

enum class Form { IPv4, IPv6, Host };

/* The form the module must choose for a text, decided independently of the
 * host's is_valid_ip so that a wrong choice shows up as a wrong shape. */
inline Form form_of(const char *text) {
    unsigned char addr[16];
    if (inet_pton(AF_INET, text, addr) == 1)
        return Form::IPv4;
    if (inet_pton(AF_INET6, text, addr) == 1)
        return Form::IPv6;
    return Form::Host;
}

/* The eight groups of a valid IPv6 text written out with %x, no "::". */
inline std::string expanded_ipv6(const char *text) {
    unsigned char a[16];
    require(inet_pton(AF_INET6, text, a) == 1, "expanded_ipv6 on an invalid text", text);
    char out[64];
    std::snprintf(out, sizeof out, "%x:%x:%x:%x:%x:%x:%x:%x", (a[0] << 8) | a[1],
                  (a[2] << 8) | a[3], (a[4] << 8) | a[5], (a[6] << 8) | a[7], (a[8] << 8) | a[9],
                  (a[10] << 8) | a[11], (a[12] << 8) | a[13], (a[14] << 8) | a[15]);
    return out;
}

inline bool is_hex_upper(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

/* Reads 1 to 8 upper-case hex digits at s[*pos]; false when there are none
 * or too many. */
inline bool skip_component(std::string_view s, std::size_t *pos) {
    const std::size_t start = *pos;
    while (*pos < s.size() && is_hex_upper(s[*pos]))
        ++*pos;
    return *pos > start && *pos - start <= 8;
}

/* "%X<sep>%X<sep>%X<sep>IP" */
inline void check_ip_shape(std::string_view cloak, char sep) {
    std::size_t pos = 0;
    for (int i = 0; i < 3; i++) {
        require(skip_component(cloak, &pos), "IP cloak component is not 1-8 hex digits", cloak);
        require(pos < cloak.size() && cloak[pos] == sep, "IP cloak separator", cloak);
        pos++;
    }
    require(cloak.substr(pos) == "IP", "IP cloak does not end in IP", cloak);
}

/*
 * "PREFIX-%X" or "PREFIX-%X.TAIL" cut to 63 characters, where TAIL is an
 * end part of the text. A prefix too long for the cut leaves only its own
 * first 63 characters.
 */
inline void check_host_shape(std::string_view cloak, std::string_view prefix,
                             std::string_view text) {
    const std::size_t limit = kHostResultSize - 1;
    if (prefix.size() >= limit) {
        require(cloak == prefix.substr(0, limit), "cloak is not the cut prefix", cloak);
        return;
    }
    require(cloak.substr(0, prefix.size()) == prefix, "cloak does not start with the prefix",
            cloak);
    require(cloak.size() > prefix.size() && cloak[prefix.size()] == '-', "no '-' after the prefix",
            cloak);
    std::size_t pos = prefix.size() + 1;
    const std::size_t digits = pos;
    while (pos < cloak.size() && is_hex_upper(cloak[pos]))
        pos++;
    /* the cut may fall inside the digits, even before the first one */
    const bool cut = cloak.size() == limit;
    require((pos > digits || (cut && pos == cloak.size())) && pos - digits <= 8,
            "host cloak digest is not 1-8 hex digits", cloak);
    if (pos == cloak.size())
        return;
    require(cloak[pos] == '.', "host cloak digest not followed by '.'", cloak);
    const std::string_view tail = cloak.substr(pos + 1);
    require(text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail,
            "host cloak tail is not an end part of the text", cloak);
}

/*
 * Everything a single cloak must satisfy: it exists, ends inside the result
 * buffer of its form, fits the form's length and has the form's shape.
 */
inline void check_cloak(const char *cloak, const char *text, std::string_view prefix) {
    require(cloak != nullptr, "the cloaking callback returned null", text);
    const Form form = form_of(text);
    const std::size_t size = form == Form::Host ? kHostResultSize : kIpResultSize;
    require(std::memchr(cloak, '\0', size) != nullptr, "cloak not terminated in its buffer", text);
    const std::string_view c(cloak);
    require(c.size() <= size - 1, "cloak too long", c);
    switch (form) {
    case Form::IPv4:
        check_ip_shape(c, '.');
        break;
    case Form::IPv6:
        check_ip_shape(c, ':');
        break;
    case Form::Host:
        check_host_shape(c, prefix, text);
        break;
    }
}

/* The second and third components of an IP cloak, with their separator. */
inline std::string_view trailing_components(std::string_view cloak) {
    const std::size_t first = cloak.find(':');
    const std::size_t last = cloak.rfind(':');
    return cloak.substr(first + 1, last - first - 1);
}

} // namespace cloak_fuzz

#endif /* CLOAK_FUZZ_CLOAK_CHECKS_H */
