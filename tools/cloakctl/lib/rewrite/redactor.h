/*
 * redactor.h - the heart of `cloakctl redact`: input bytes in, the same
 * bytes out with every address (and with hosts on, every host of
 * "user@host") replaced by its cloak, as the daemon shows it:
 *
 *   an address in any spelling    the cloak of its canonical text
 *   a range (CIDR, wildcard)      the ban mask of the range, as `cloakctl
 *                                 mask` writes it; wider than a mask can
 *                                 cover: *.*.*.IP or *:*:*:IP
 *   a host name                   its host-name cloak (with cloak-method ip
 *                                 too: the module cloaks a client whose
 *                                 address text is the name), without the
 *                                 labels that would still show an address
 *                                 (address_host_name.h)
 *
 * The output of a piece of input depends only on the redactor's state and
 * that piece, so work can be split: each chunk of a stream that starts and
 * ends at a safe cut point (just after a line feed, see
 * address_scanner.h), redacted by a fresh redactor with the same
 * configuration, gives exactly the bytes the whole stream gives for it,
 * and the chunks' counts add up to the stream's. A cut anywhere else may
 * split an address.
 */
#ifndef CLOAKCTL_REDACTOR_H
#define CLOAKCTL_REDACTOR_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rewrite/address_scanner.h"
#include "rewrite/cloak_cache.h"

namespace cloakctl {

/* The cloak of host text for a client at ip, owned by the callee; null
 * when there is none. The redactor passes the same text as both, so that
 * a host name gets its host-name cloak under either cloak method. */
using CloakFunction = const char *(*)(void *context, const char *host, const char *ip);

struct RedactCounts {
    unsigned long long ipv4 = 0;
    unsigned long long ipv6 = 0;
    unsigned long long hosts = 0;
};

/* Slots of the cloak cache the command uses (4-way; see docs/performance.md). */
constexpr std::size_t kRedactCacheSlots = 131072;

class Redactor final : private ScanSink {
  public:
    /* prefix: the configuration's cloak prefix. A redactor whose copies
     * in forked workers should fill one cache takes a shared one. */
    Redactor(CloakFunction cloak, void *context, bool hosts, std::string_view prefix,
             std::size_t cache_slots = kRedactCacheSlots,
             CacheMemory cache_memory = CacheMemory::Private);

    /* Appends the output for the next piece of the stream to *output. Up
     * to kMaxSegment bytes may be held back until later input settles
     * them. */
    void feed(std::string_view input, std::string *output);

    /* End of the stream: appends what was held; ready for a new stream. */
    void finish(std::string *output);

    /* What was replaced so far, over every stream. */
    const RedactCounts &counts() const { return counts_; }

    /* Input bytes whose output has been appended so far, over every
     * stream: what was fed, less what is held back. */
    std::uint64_t settled() const { return settled_; }

  private:
    void pass(std::string_view bytes) override;
    void found(const FoundText &found) override;
    /* A found text whose cloak is not yet looked up: its key in keys_
     * and the found text's parts, and where in held_ the bytes after it
     * begin. */
    struct Pending {
        std::uint64_t hash;
        std::size_t key_at;
        std::size_t key_size;
        std::size_t text_size;
        std::size_t held_at;
        FoundKind kind;
        int prefix;
    };
    /* Found texts whose sets are read ahead of their lookups: a lookup
     * that waits on memory waits for them all at once. */
    static constexpr std::size_t kLookAhead = 16;

    void flush();
    void resolve(const Pending &pending);
    std::string cloak_of(FoundKind kind, std::string_view text, int prefix);

    AddressScanner scanner_;
    CloakFunction cloak_;
    void *context_;
    CloakCache cache_;
    RedactCounts counts_;
    std::uint64_t settled_ = 0;
    std::string prefix_;
    std::string keys_; /* the cache's keys of the pending texts */
    std::string held_; /* the bytes passed after the first pending text */
    Pending pending_[kLookAhead];
    std::size_t pending_count_ = 0;
    std::string text_; /* the found text, terminated for the module */
    std::string *out_ = nullptr;
};

} // namespace cloakctl

#endif /* CLOAKCTL_REDACTOR_H */
