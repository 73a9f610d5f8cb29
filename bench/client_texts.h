/*
 * client_texts.h - sets of distinct client texts of one form (IPv4, IPv6,
 * host names, long host names, a mix of them), the same for a given seed
 * on every run, so that a benchmark sees what a daemon sees: a different
 * client on every call, not one text whose work stays in the caches and
 * the branch predictors.
 *
 * The shapes follow bench/cloakctl_batch.py's generator: IPv4 addresses in
 * the unicast range, IPv6 addresses under 2001:db8::/32 in full and
 * compressed forms, and host names of the kinds providers give their
 * clients.
 */
#ifndef CLOAK_BENCH_CLIENT_TEXTS_H
#define CLOAK_BENCH_CLIENT_TEXTS_H

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace cloak_bench {

enum class ClientForm { Ipv4, Ipv6, Host, LongHost, Mixed };

class ClientTexts {
  public:
    explicit ClientTexts(std::uint64_t seed) : rng_(seed) {}

    std::string make(ClientForm form) {
        switch (form) {
        case ClientForm::Ipv4:
            return ipv4();
        case ClientForm::Ipv6:
            return ipv6();
        case ClientForm::Host:
            return host_name();
        case ClientForm::LongHost:
            return long_host_name(200 + below(51));
        case ClientForm::Mixed:
            break;
        }
        /* 40% IPv4, 20% IPv6, 40% host names */
        const unsigned pick = below(10);
        return pick < 4 ? ipv4() : pick < 6 ? ipv6() : host_name();
    }

    /* A host name of exactly n (>= 24) characters, with a domain part to
     * keep. */
    std::string long_host_name(std::size_t n) {
        std::string s = host_name();
        static const char kLabel[] = "abcdefghijklmnopqrstuvwxyz0123456789-";
        std::string head;
        while (head.size() + s.size() + 1 < n) {
            head += (head.size() % 16 == 15) ? '.' : kLabel[below(sizeof kLabel - 2)];
        }
        if (!head.empty() && head.back() == '.')
            head.back() = 'x';
        s = head + "." + s;
        return s.substr(s.size() > n ? s.size() - n : 0);
    }

  private:
    unsigned below(unsigned n) { return static_cast<unsigned>(rng_() % n); }

    std::string ipv4() {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", 1 + below(223), below(256), below(256),
                      below(256));
        return buf;
    }

    std::string ipv6() {
        unsigned g[8] = {0x2001, 0xdb8};
        for (int i = 2; i < 8; i++)
            g[i] = below(0x10000);
        char buf[48];
        switch (below(4)) {
        case 0:
            std::snprintf(buf, sizeof buf, "%x:%x:%x:%x:%x:%x:%x:%x", g[0], g[1], g[2], g[3], g[4],
                          g[5], g[6], g[7]);
            break;
        case 1: /* a run of two zero groups, compressed the usual way */
            switch (below(4)) {
            case 0:
                std::snprintf(buf, sizeof buf, "%x:%x::%x:%x:%x:%x", g[0], g[1], g[4], g[5], g[6],
                              g[7]);
                break;
            case 1:
                std::snprintf(buf, sizeof buf, "%x:%x:%x::%x:%x:%x", g[0], g[1], g[2], g[5], g[6],
                              g[7]);
                break;
            case 2:
                std::snprintf(buf, sizeof buf, "%x:%x:%x:%x::%x:%x", g[0], g[1], g[2], g[3], g[6],
                              g[7]);
                break;
            default:
                std::snprintf(buf, sizeof buf, "%x:%x:%x:%x:%x::%x", g[0], g[1], g[2], g[3], g[4],
                              g[7]);
                break;
            }
            break;
        case 2:
            std::snprintf(buf, sizeof buf, "2001:db8::%x", g[7]);
            break;
        default:
            std::snprintf(buf, sizeof buf, "2001:db8:%x::%x:%x", g[2], g[6], g[7]);
            break;
        }
        return buf;
    }

    std::string host_name() {
        static const char *const kWords[] = {"dsl", "cable", "pool",   "dyn",  "static",
                                             "res", "fiber", "mobile", "cust", "broadband"};
        static const char *const kDomains[] = {"example.net", "example.com", "example.org",
                                               "isp.example", "telecom.example.co"};
        static const char *const kRegions[] = {"ma", "ca", "tx"};
        const unsigned a[4] = {below(256), below(256), below(256), below(256)};
        const char *word = kWords[below(10)];
        char head[96];
        switch (below(4)) {
        case 0:
            std::snprintf(head, sizeof head, "host-%u-%u-%u-%u", a[0], a[1], a[2], a[3]);
            break;
        case 1:
            std::snprintf(head, sizeof head, "%s%u-%u", word, a[0], a[1] * 256 + a[2]);
            break;
        case 2:
            std::snprintf(head, sizeof head, "c-%u-%u-%u-%u.%s%u.%s", a[0], a[1], a[2], a[3], word,
                          1 + below(8), kRegions[below(3)]);
            break;
        default:
            std::snprintf(head, sizeof head, "%x%x.%s.%s", a[0] * 256 + a[1], a[2] * 256 + a[3],
                          word, kWords[below(10)]);
            break;
        }
        return std::string(head) + "." + kDomains[below(5)];
    }

    std::mt19937_64 rng_;
};

/* n distinct texts of one form, in the order the seed gives them. */
inline std::vector<std::string> distinct_client_texts(ClientForm form, std::size_t n,
                                                      std::uint64_t seed) {
    ClientTexts gen(seed);
    std::unordered_set<std::string> seen;
    std::vector<std::string> out;
    while (out.size() < n) {
        std::string t = gen.make(form);
        if (seen.insert(t).second)
            out.push_back(std::move(t));
    }
    return out;
}

/* n distinct host names of exactly `length` characters. */
inline std::vector<std::string> distinct_host_names(std::size_t length, std::size_t n,
                                                    std::uint64_t seed) {
    ClientTexts gen(seed);
    std::unordered_set<std::string> seen;
    std::vector<std::string> out;
    while (out.size() < n) {
        std::string t = gen.long_host_name(length);
        if (seen.insert(t).second)
            out.push_back(std::move(t));
    }
    return out;
}

} // namespace cloak_bench

#endif /* CLOAK_BENCH_CLIENT_TEXTS_H */
