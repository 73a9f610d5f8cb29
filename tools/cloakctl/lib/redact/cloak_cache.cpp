/*
 * cloak_cache.cpp - the set-associative cache of cloak_cache.h.
 */
#include "redact/cloak_cache.h"

namespace cloakctl {

CloakCache::CloakCache(std::size_t slots) {
    if (slots == 0)
        return;
    std::size_t n = kWays;
    while (n < slots)
        n <<= 1;
    slots_.resize(n);
    sets_.resize(n / kWays);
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
    const std::size_t set = h & set_mask_;
    Tags &tags = sets_[set];
    for (std::size_t w = 0; w < kWays; w++) {
        if (tags.used[w] && tags.hash[w] == h) {
            Slot &slot = slots_[set * kWays + w];
            if (slot.text == text) {
                tags.used[w] = ++clock_;
                return &slot.cloak;
            }
        }
    }
    return nullptr;
}

void CloakCache::store(std::string_view text, std::string_view cloak) {
    if (slots_.empty())
        return;
    const std::uint64_t h = hash_of(text);
    const std::size_t set = h & set_mask_;
    Tags &tags = sets_[set];
    std::size_t oldest = 0;
    for (std::size_t w = 1; w < kWays; w++)
        if (tags.used[w] < tags.used[oldest])
            oldest = w;
    tags.hash[oldest] = h;
    tags.used[oldest] = ++clock_;
    Slot &slot = slots_[set * kWays + oldest];
    slot.text.assign(text);
    slot.cloak.assign(cloak);
}

} // namespace cloakctl
