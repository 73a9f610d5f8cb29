/*
 * bench_host.h - the benchmarks' daemon: cloak_md5.so loaded through the
 * host's real loading path and started with a configuration file, plus the
 * lengths of the texts the module hashes for one input, so that a baseline
 * can do exactly that MD5 work and nothing else.
 */
#ifndef CLOAK_BENCH_HOST_H
#define CLOAK_BENCH_HOST_H

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cloak_keys.h"
#include "config_parser.h"
#include "config_walk.h"
#include "module_loader.h"
#include "quobbleton.h"
#include "reports.h"

namespace cloak_bench {

/* The module's own buffer bounds: a baseline built on other bounds would
 * hash other lengths than the module does. */
using cloak::kDigestSize;
using cloak::kKeyCopySize;
using cloak::kWorkBufSize;

/* The 64-byte blocks MD5 compresses for a message of n bytes: the
 * message, the 0x80 byte and the 8-byte length, rounded up. */
constexpr std::size_t md5_blocks(std::size_t n) {
    return (n + 9 + 63) / 64;
}

class BenchHost {
  public:
    /* Exits on failure: a benchmark without its module measures nothing. */
    explicit BenchHost(const std::string &config_path) {
        std::ifstream in(config_path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (!in) {
            std::fprintf(stderr, "bench: cannot read %s\n", config_path.c_str());
            std::exit(2);
        }
        std::string error;
        config_ = minihost::config_parse(config_path, text.str(), &error);
        if (!config_) {
            std::fprintf(stderr, "bench: %s\n", error.c_str());
            std::exit(2);
        }
        read_keys();
        host_ = std::make_unique<minihost::Host>();
        if (!host_->load_module(CLOAK_MODULE_PATH) || !host_->start(config_)) {
            std::fprintf(stderr, "bench: cannot start %s with %s\n", CLOAK_MODULE_PATH,
                         config_path.c_str());
            std::exit(2);
        }
    }
    ~BenchHost() {
        host_.reset();
        minihost::config_free(config_);
    }
    BenchHost(const BenchHost &) = delete;
    BenchHost &operator=(const BenchHost &) = delete;

    /* As the daemon serves a client: its address is the text when the
     * text is one. */
    const char *cloak(const char *text) {
        return host_->cloak(text, is_valid_ip(text) ? text : nullptr);
    }

    /* The cloaking callback alone, for a client whose address is known. */
    const char *cloak(const char *text, const char *ip) { return host_->cloak(text, ip); }

    /* The lengths of the DoMD5 inputs one cloak of text makes, in order,
     * with cloak-method host (the default): the text itself is cloaked. */
    std::vector<std::size_t> md5_lengths(const std::string &text) const {
        const char *t = text.c_str();
        const char *k1 = keys_[0].c_str(), *k2 = keys_[1].c_str(), *k3 = keys_[2].c_str();
        char buf[kWorkBufSize];
        std::vector<std::size_t> out;
        auto fold = [&](int formatted, const std::string &key) {
            out.push_back(std::min<std::size_t>(formatted, kWorkBufSize - 1));
            out.push_back(kDigestSize + std::min(key.size(), kKeyCopySize - 1));
        };
        switch (is_valid_ip(t)) {
        case 4: {
            unsigned n[4] = {0, 0, 0, 0};
            std::sscanf(t, "%u.%u.%u.%u", &n[0], &n[1], &n[2], &n[3]);
            const int a = static_cast<int>(n[0]), b = static_cast<int>(n[1]),
                      c = static_cast<int>(n[2]);
            fold(std::snprintf(buf, sizeof buf, "%s:%s:%s", k2, t, k3), keys_[0]);
            fold(std::snprintf(buf, sizeof buf, "%s:%d.%d.%d:%s", k3, a, b, c, k1), keys_[1]);
            fold(std::snprintf(buf, sizeof buf, "%s:%d.%d:%s", k1, a, b, k2), keys_[2]);
            break;
        }
        case 6: {
            unsigned g[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            if (std::sscanf(t, "%x:%x:%x:%x:%x:%x:%x:%x", &g[0], &g[1], &g[2], &g[3], &g[4], &g[5],
                            &g[6], &g[7]) != 8) {
                unsigned char a[16];
                if (inet_pton(AF_INET6, t, a) == 1)
                    for (int i = 0; i < 8; i++)
                        g[i] = (unsigned{a[2 * i]} << 8) | a[2 * i + 1];
            }
            fold(std::snprintf(buf, sizeof buf, "%s:%s:%s", k2, t, k3), keys_[0]);
            fold(std::snprintf(buf, sizeof buf, "%s:%x:%x:%x:%x:%x:%x:%x:%s", k3, g[0], g[1], g[2],
                               g[3], g[4], g[5], g[6], k1),
                 keys_[1]);
            fold(
                std::snprintf(buf, sizeof buf, "%s:%x:%x:%x:%x:%s", k1, g[0], g[1], g[2], g[3], k2),
                keys_[2]);
            break;
        }
        default:
            fold(std::snprintf(buf, sizeof buf, "%s:%s:%s", k1, t, k2), keys_[2]);
            break;
        }
        return out;
    }

  private:
    /* the keys the module cloaks with */
    void read_keys() {
        const ConfigEntry *used = minihost::keys_block_used(config_);
        for (const ConfigEntry *k = used ? used->children : nullptr; k && keys_.size() < 3;
             k = k->next)
            keys_.emplace_back(k->name);
        if (keys_.size() != 3) {
            std::fputs("bench: the configuration needs three cloak keys\n", stderr);
            std::exit(2);
        }
    }

    ConfigFile *config_ = nullptr;
    std::unique_ptr<minihost::Host> host_;
    std::vector<std::string> keys_;
};

} // namespace cloak_bench

#endif /* CLOAK_BENCH_HOST_H */
