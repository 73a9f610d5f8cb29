/*
 * hidehost.cpp - the cloaking callback: IPv4, IPv6 and host-name cloaks.
 *
 * Each form owns its work set and result buffer, all static, so a call
 * allocates nothing and a returned text stays valid until the next call of
 * the same form. The callback is not re-entrant.
 */
#include <cstring>

#include "address_reader.h"
#include "cloak_keys.h"
#include "cloak_md5.h"

int32_t CLOAK_IP_ONLY = 0;

namespace {

using cloak::keyed_fold;
using cloak::kWorkBufSize;
using cloak::work_text_length;
using cloak::WorkSet;

/* cloaked in IP-only mode for a client without an address text */
constexpr const char *kNoAddress = "255.255.255.255";

constexpr std::size_t kIpResultSize = 128;
constexpr std::size_t kHostResultSize = 64;

WorkSet ipv4_work;
WorkSet ipv6_work;
WorkSet host_work;
char ipv4_result[kIpResultSize];
char ipv6_result[kIpResultSize];
char host_result[kHostResultSize];

struct Keys {
    const char *k1, *k2, *k3;
    std::size_t n1, n2, n3; /* their lengths */
};

Keys current_keys() {
    return {cloak::cloak_key_text(cloak::cloak_key1),
            cloak::cloak_key_text(cloak::cloak_key2),
            cloak::cloak_key_text(cloak::cloak_key3),
            cloak::cloak_key1_length,
            cloak::cloak_key2_length,
            cloak::cloak_key3_length};
}

/* The characters "%d" writes of v. */
std::size_t decimal_width(int v) {
    unsigned int u = v < 0 ? 0u - static_cast<unsigned int>(v) : static_cast<unsigned int>(v);
    std::size_t n = v < 0 ? 2 : 1;
    for (; u >= 10; u /= 10)
        n++;
    return n;
}

/* The characters "%x" or "%X" writes of v. */
std::size_t hex_width(unsigned int v) {
    return static_cast<std::size_t>(35 - __builtin_clz(v | 1)) / 4;
}

/*
 * "%X.%X.%X.IP". Numbers the pattern cannot read count as 0; the fourth
 * number only enters through the whole text in the first component.
 */
char *cloak_ipv4(const char *text, std::size_t length) {
    const Keys k = current_keys();
    unsigned int n[4];
    cloak::read_ipv4_numbers(text, n);
    const int n1 = static_cast<int>(n[0]), n2 = static_cast<int>(n[1]), n3 = static_cast<int>(n[2]);
    const std::size_t w1 = decimal_width(n1), w2 = decimal_width(n2);

    char(&t)[3][kWorkBufSize] = ipv4_work.text;
    ircsnprintf(t[0], kWorkBufSize, "%s:%s:%s", k.k2, text, k.k3);
    ircsnprintf(t[1], kWorkBufSize, "%s:%d.%d.%d:%s", k.k3, n1, n2, n3, k.k1);
    ircsnprintf(t[2], kWorkBufSize, "%s:%d.%d:%s", k.k1, n1, n2, k.k2);
    const uint32_t a =
        keyed_fold(&ipv4_work, t[0], work_text_length(k.n2 + 1 + length + 1 + k.n3), 0);
    const uint32_t b =
        keyed_fold(&ipv4_work, t[1],
                   work_text_length(k.n3 + 1 + w1 + 1 + w2 + 1 + decimal_width(n3) + 1 + k.n1), 1);
    const uint32_t c =
        keyed_fold(&ipv4_work, t[2], work_text_length(k.n1 + 1 + w1 + 1 + w2 + 1 + k.n2), 2);

    ircsnprintf(ipv4_result, kIpResultSize, "%X.%X.%X.IP", a, b, c);
    return ipv4_result;
}

/* "%X:%X:%X:IP"; the eighth group takes no part beyond the whole text. */
char *cloak_ipv6(const char *text, std::size_t length) {
    const Keys k = current_keys();
    unsigned int g[8];
    cloak::read_ipv6_groups(text, g);
    /* the first four groups and their colons, then the next three */
    const std::size_t first4 =
        hex_width(g[0]) + hex_width(g[1]) + hex_width(g[2]) + hex_width(g[3]) + 3;
    const std::size_t next3 = hex_width(g[4]) + hex_width(g[5]) + hex_width(g[6]) + 3;

    char(&t)[3][kWorkBufSize] = ipv6_work.text;
    ircsnprintf(t[0], kWorkBufSize, "%s:%s:%s", k.k2, text, k.k3);
    ircsnprintf(t[1], kWorkBufSize, "%s:%x:%x:%x:%x:%x:%x:%x:%s", k.k3, g[0], g[1], g[2], g[3],
                g[4], g[5], g[6], k.k1);
    ircsnprintf(t[2], kWorkBufSize, "%s:%x:%x:%x:%x:%s", k.k1, g[0], g[1], g[2], g[3], k.k2);
    const uint32_t a =
        keyed_fold(&ipv6_work, t[0], work_text_length(k.n2 + 1 + length + 1 + k.n3), 0);
    const uint32_t b =
        keyed_fold(&ipv6_work, t[1], work_text_length(k.n3 + 1 + first4 + next3 + 1 + k.n1), 1);
    const uint32_t c =
        keyed_fold(&ipv6_work, t[2], work_text_length(k.n1 + 1 + first4 + 1 + k.n2), 2);

    ircsnprintf(ipv6_result, kIpResultSize, "%X:%X:%X:IP", a, b, c);
    return ipv6_result;
}

/*
 * The host-name component's text is "key1:TEXT:key2": its "key1:" is laid
 * out in front of the text buffer, and ":key2" in a buffer of its own,
 * once a key generation, so that a cloak copies only the name and the
 * ":key2" behind it. Both are cut as ircsnprintf's bound of 512 cuts the
 * whole text.
 */
char colon_key2[kWorkBufSize];
std::size_t host_text_prefix;           /* the characters of "key1:" laid out */
std::uint64_t host_text_generation = 0; /* the key generation they are of */

__attribute__((noinline, cold)) void lay_out_host_text(const Keys &k) {
    ircsnprintf(host_work.text[0], kWorkBufSize, "%s:", k.k1);
    ircsnprintf(colon_key2, kWorkBufSize, ":%s", k.k2);
    host_text_prefix = work_text_length(k.n1 + 1);
    host_text_generation = cloak::cloak_key_generation;
}

/*
 * PREFIX-H.tail, where the tail is what follows the first '.' that is
 * followed by a letter, cut from the front so the cloak keeps at most 63
 * characters; PREFIX-H when no '.' qualifies.
 */
char *cloak_hostname(const char *text, std::size_t length) {
    const Keys k = current_keys();
    const char *prefix = iConf.cloak_prefix ? iConf.cloak_prefix : "";

    /* from one '.' to the next: most names split at their first. The end
     * of the text is no letter whatever the table says of byte 0: the
     * host promises the letter bit for A-Z and a-z only. Found, with the
     * prefix's length, before the digest, since none of it waits for H. */
    const char *split = strchr(text, '.');
    while (split && (split[1] == '\0' ||
                     !(char_atribs[static_cast<unsigned char>(split[1])] & CHAR_ATTR_LETTER)))
        split = strchr(split + 1, '.');
    const std::size_t prefix_length = split ? strlen(prefix) : 0;

    if (host_text_generation != cloak::cloak_key_generation)
        lay_out_host_text(k);
    /* what the bound leaves of the name and of ":key2" behind "key1:" */
    const std::size_t at = host_text_prefix;
    if (at < kWorkBufSize - 1) {
        strlcpy(host_work.text[0] + at, text, kWorkBufSize - at);
        const std::size_t behind =
            at + (length < kWorkBufSize - 1 - at ? length : kWorkBufSize - 1 - at);
        if (behind < kWorkBufSize - 1)
            strlcpy(host_work.text[0] + behind, colon_key2, kWorkBufSize - behind);
    }
    const uint32_t h = keyed_fold(&host_work, host_work.text[0],
                                  work_text_length(k.n1 + 1 + length + 1 + k.n2), 2);

    if (!split) {
        ircsnprintf(host_result, kHostResultSize, "%s-%X", prefix, h);
        return host_result;
    }

    /* "%s-%X." and the tail in one format: P is what the bound of 64
     * leaves of "%s-%X.", and a tail that does not fit behind it loses its
     * first characters, so that the cloak ends as the name does */
    const char *tail = split + 1;
    const std::size_t formatted = prefix_length + 1 + hex_width(h) + 1;
    const std::size_t p = formatted < kHostResultSize - 1 ? formatted : kHostResultSize - 1;
    const std::size_t r = length - static_cast<std::size_t>(tail - text);
    if (p + r > kHostResultSize - 1)
        tail += p + r - (kHostResultSize - 1);
    ircsnprintf(host_result, kHostResultSize, "%s-%X.%s", prefix, h, tail);
    return host_result;
}

} // namespace

char *hidehost(Client *client, const char *host) {
    const char *text = host ? host : "";
    if (CLOAK_IP_ONLY)
        text = (client && client->ip) ? client->ip : kNoAddress;

    /* the one measure of the text: every other length is known */
    const std::size_t length = strlen(text);
    switch (is_valid_ip(text)) {
    case 4:
        return cloak_ipv4(text, length);
    case 6:
        return cloak_ipv6(text, length);
    default:
        return cloak_hostname(text, length);
    }
}
