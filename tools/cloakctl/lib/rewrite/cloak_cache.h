/*
 * cloak_cache.h - the cloaks of recently seen texts. Logs name the same
 * clients over and over, and a cloak costs six MD5 computations; a lookup
 * here costs a hash of the text and a few comparisons.
 *
 * Set-associative: a text may stand in any of the kWays slots of its set,
 * and a new text takes the one of them used longest ago. With many
 * distinct clients that keeps the busy ones where a direct-mapped cache
 * (one slot a text) lets two of them evict each other.
 *
 * A slot holds its tag, text and cloak itself, in two adjacent cache
 * lines, and a lookup reads the set's slots at once: with many distinct
 * clients nearly every lookup misses the CPU's caches, and each pointer
 * followed (to a table of tags, then to a slot, then to a string) would be
 * one more wait on memory. A pair too long for a slot is not kept (its
 * cloak is computed each time it is met). The memory is taken zeroed from
 * the system and touched as slots are used, so a short run pays only for
 * what it uses; the size stays bounded.
 *
 * A cache made with CacheMemory::Shared lives in memory that processes
 * forked after it share, so that worker processes fill one cache and each
 * text's cloak is computed once, not once in each worker. Each slot then
 * is a sequence lock: a store takes the slot only when no other store
 * holds it (else it keeps nothing), and a lookup that finds the slot
 * changed while it read it counts as a miss. A lookup never returns a
 * cloak torn between two stores. A hit there writes the slot's time only
 * when it has grown old: a write to a line the other workers read would
 * cost each of them a miss.
 */
#ifndef CLOAKCTL_CLOAK_CACHE_H
#define CLOAKCTL_CLOAK_CACHE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cloakctl {

/* Where a cache's slots live: memory of this process alone, or memory
 * that processes forked after the cache was made share. */
enum class CacheMemory { Private, Shared };

class CloakCache {
  public:
    static constexpr std::size_t kWays = 4;
    /* bytes of text and cloak together a slot holds */
    static constexpr std::size_t kEntryBytes = 106;

    /* slots is rounded up to a power of two, at least kWays; 0 turns the
     * cache off. Without the memory for it, the cache is off. */
    explicit CloakCache(std::size_t slots, CacheMemory memory = CacheMemory::Private);
    ~CloakCache();
    CloakCache(const CloakCache &) = delete;
    CloakCache &operator=(const CloakCache &) = delete;

    /* Appends the cloak stored for text to *out; false, with *out as it
     * was, when there is none. */
    bool find(std::string_view text, std::string *out) { return find(text, hash_of(text), out); }
    /* The same, with hash_of(text) known already. */
    bool find(std::string_view text, std::uint64_t hash, std::string *out);

    /* Stores the cloak of text, in place of the least recently used of
     * its set; a pair longer than kEntryBytes is not stored. */
    void store(std::string_view text, std::string_view cloak) { store(text, hash_of(text), cloak); }
    void store(std::string_view text, std::uint64_t hash, std::string_view cloak);

    /* Starts reading hash's set into the CPU's caches, so that a lookup
     * made a little later does not wait on memory for it. */
    void prefetch(std::uint64_t hash) const;

    /* The hash a text's set and tag are taken from. */
    static std::uint64_t hash_of(std::string_view text);

  private:
    /* One slot, two cache lines: its tag, then its text and cloak. */
    struct alignas(64) Slot {
        std::uint64_t hash;
        std::uint64_t used; /* when last found or stored; 0: empty */
        std::uint32_t seq;  /* odd while a store changes the slot */
        std::uint8_t text_size;
        std::uint8_t cloak_size;
        char bytes[kEntryBytes]; /* the text, then the cloak */
    };

    /* Lookups after which a hit in a shared cache refreshes its slot's
     * time: eviction only needs to know which of four slots is oldest. */
    static constexpr std::uint64_t kRefreshAfter = 1 << 12;

    Slot *slots_ = nullptr;
    bool shared_ = false;
    std::size_t bytes_ = 0; /* of the mapping */
    std::uint64_t set_mask_ = 0;
    std::uint64_t clock_ = 0; /* this process's: shared, the workers' run alike */
};

} // namespace cloakctl

#endif /* CLOAKCTL_CLOAK_CACHE_H */
