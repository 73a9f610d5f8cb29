/*
 * cloak_cache.cpp - the set-associative cache of cloak_cache.h.
 */
#include "cloak_cache.h"

namespace cloakctl {

CloakCache::CloakCache(std::size_t slots) {
    if (slots == 0)
        return;
    std::size_t n = kWays;
    while (n < slots)
        n <<= 1;
    slots_.resize(n);
    set_mask_ = n / kWays - 1;
}

/* FNV-1a, folded: texts differ mostly in their last bytes, which it mixes
 * in last. */
std::uint64_t CloakCache::hash_of(std::string_view text) {
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h ^ (h >> 32);
}

const std::string *CloakCache::find(std::string_view text) {
    if (slots_.empty())
        return nullptr;
    const std::uint64_t h = hash_of(text);
    Slot *set = set_of(h);
    for (std::size_t w = 0; w < kWays; w++) {
        Slot &slot = set[w];
        if (slot.used && slot.hash == h && slot.text == text) {
            slot.used = ++clock_;
            return &slot.cloak;
        }
    }
    return nullptr;
}

void CloakCache::store(std::string_view text, std::string_view cloak) {
    if (slots_.empty())
        return;
    const std::uint64_t h = hash_of(text);
    Slot *set = set_of(h);
    Slot *oldest = set;
    for (std::size_t w = 1; w < kWays; w++)
        if (set[w].used < oldest->used)
            oldest = &set[w];
    oldest->hash = h;
    oldest->used = ++clock_;
    oldest->text.assign(text);
    oldest->cloak.assign(cloak);
}

} // namespace cloakctl
