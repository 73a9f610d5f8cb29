/*
 * cloak_cache.h - the cloaks of recently seen texts. Logs name the same
 * clients over and over, and a cloak costs six MD5 computations; a lookup
 * here costs a hash of the text and a few comparisons.
 *
 * Set-associative: a text may stand in any of the kWays slots of its set,
 * and a new text takes the one of them used longest ago. With many
 * distinct clients that keeps the busy ones where a direct-mapped cache
 * (one slot a text) lets two of them evict each other. The slots' strings
 * keep their capacity, so once warm the cache allocates nothing and its
 * size stays bounded.
 */
#ifndef CLOAKCTL_CLOAK_CACHE_H
#define CLOAKCTL_CLOAK_CACHE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cloakctl {

class CloakCache {
  public:
    static constexpr std::size_t kWays = 4;

    /* slots is rounded up to a power of two, at least kWays; 0 turns the
     * cache off. */
    explicit CloakCache(std::size_t slots);

    /* The cloak stored for text, or null. */
    const std::string *find(std::string_view text);

    /* Stores the cloak of text, in place of the least recently used of
     * its set. */
    void store(std::string_view text, std::string_view cloak);

  private:
    /* A set's hashes and ages side by side, in one cache line, so that a
     * lookup reads the texts of the slots whose hash matches only. */
    struct alignas(64) Tags {
        std::uint64_t hash[kWays] = {};
        std::uint64_t used[kWays] = {}; /* when last found or stored; 0: empty */
    };
    struct Slot {
        std::string text;
        std::string cloak;
    };

    static std::uint64_t hash_of(std::string_view text);

    std::vector<Tags> sets_;
    std::vector<Slot> slots_;
    std::uint64_t set_mask_ = 0;
    std::uint64_t clock_ = 0;
};

} // namespace cloakctl

#endif /* CLOAKCTL_CLOAK_CACHE_H */
