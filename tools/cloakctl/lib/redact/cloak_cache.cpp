/*
 * cloak_cache.cpp - the direct-mapped cache of cloak_cache.h.
 */
#include "cloak_cache.h"

#include <cstdint>

namespace cloakctl {

CloakCache::CloakCache(std::size_t slots) {
    std::size_t n = slots ? 1 : 0;
    while (n && n < slots)
        n <<= 1;
    slots_.resize(n);
}

/* FNV-1a: texts differ mostly in their last bytes, which it mixes in last. */
std::size_t CloakCache::slot_of(std::string_view text) const {
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h ^ (h >> 32)) & (slots_.size() - 1);
}

const std::string *CloakCache::find(std::string_view text) const {
    if (slots_.empty())
        return nullptr;
    const Slot &slot = slots_[slot_of(text)];
    return slot.used && slot.text == text ? &slot.cloak : nullptr;
}

void CloakCache::store(std::string_view text, std::string_view cloak) {
    if (slots_.empty())
        return;
    Slot &slot = slots_[slot_of(text)];
    slot.used = true;
    slot.text.assign(text);
    slot.cloak.assign(cloak);
}

} // namespace cloakctl
