/*
 * cloak_cache.h - the cloaks of recently seen texts. Logs name the same
 * clients over and over, and a cloak costs six MD5 computations; a lookup
 * here costs a hash of the text and one comparison.
 *
 * Direct-mapped: a text has one slot, and a new text in a taken slot
 * replaces the old one. The slots' strings keep their capacity, so once
 * warm the cache allocates nothing and its size stays bounded.
 */
#ifndef CLOAKCTL_CLOAK_CACHE_H
#define CLOAKCTL_CLOAK_CACHE_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cloakctl {

class CloakCache {
  public:
    /* slots is rounded up to a power of two; 0 turns the cache off. */
    explicit CloakCache(std::size_t slots);

    /* The cloak stored for text, or null. */
    const std::string *find(std::string_view text) const;

    /* Stores the cloak of text, in place of what its slot held. */
    void store(std::string_view text, std::string_view cloak);

  private:
    struct Slot {
        bool used = false;
        std::string text;
        std::string cloak;
    };

    std::size_t slot_of(std::string_view text) const;

    std::vector<Slot> slots_;
};

} // namespace cloakctl

#endif /* CLOAKCTL_CLOAK_CACHE_H */
