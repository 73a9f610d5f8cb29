/*
 * cloak_cache.cpp - the set-associative cache of cloak_cache.h.
 */
#include "redact/cloak_cache.h"

#include <cstring>
#include <new>
#include <type_traits>

namespace cloakctl {
namespace {

/* Zeroed memory for n objects of T: for a large n the C library maps
 * fresh pages, which are zero already, instead of clearing them. */
template <typename T> T *zeroed(std::size_t n) {
    void *p = std::calloc(n, sizeof(T));
    if (!p)
        throw std::bad_alloc();
    return static_cast<T *>(p);
}

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 33);
}

} // namespace

CloakCache::CloakCache(std::size_t slots) {
    static_assert(sizeof(Slot) == 128 && std::is_trivial_v<Slot>);
    if (slots == 0)
        return;
    std::size_t n = kWays;
    while (n < slots)
        n <<= 1;
    slots_.reset(zeroed<Slot>(n));
    set_mask_ = n / kWays - 1;
}

/* Eight bytes a step, then a full avalanche: texts differ mostly in their
 * last bytes, and the set is taken from the low bits. */
std::uint64_t CloakCache::hash_of(std::string_view text) {
    const char *p = text.data();
    std::size_t n = text.size();
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0x9fb21c651e98df25ull;
        h ^= h >> 29;
    }
    if (n > 0) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = (h ^ w) * 0x9fb21c651e98df25ull;
    }
    return mix(h);
}

bool CloakCache::find(std::string_view text, std::string_view *cloak) {
    if (!slots_)
        return false;
    const std::uint64_t h = hash_of(text);
    Slot *set = &slots_[(h & set_mask_) * kWays];
    for (std::size_t w = 0; w < kWays; w++) {
        Slot &slot = set[w];
        if (!slot.used || slot.hash != h || slot.text_size != text.size())
            continue;
        if (text.empty() || std::memcmp(slot.bytes, text.data(), text.size()) == 0) {
            slot.used = ++clock_;
            *cloak = std::string_view(slot.bytes + slot.text_size, slot.cloak_size);
            return true;
        }
    }
    return false;
}

void CloakCache::store(std::string_view text, std::string_view cloak) {
    if (!slots_ || text.size() + cloak.size() > kEntryBytes)
        return;
    const std::uint64_t h = hash_of(text);
    Slot *set = &slots_[(h & set_mask_) * kWays];
    Slot *oldest = set;
    for (std::size_t w = 1; w < kWays; w++)
        if (set[w].used < oldest->used)
            oldest = &set[w];
    Slot &slot = *oldest;
    slot.hash = h;
    slot.used = ++clock_;
    slot.text_size = static_cast<std::uint8_t>(text.size());
    slot.cloak_size = static_cast<std::uint8_t>(cloak.size());
    if (!text.empty())
        std::memcpy(slot.bytes, text.data(), text.size());
    if (!cloak.empty())
        std::memcpy(slot.bytes + text.size(), cloak.data(), cloak.size());
}

} // namespace cloakctl
