/*
 * cloak_cache.cpp - the set-associative cache of cloak_cache.h.
 *
 * Every field another process may change is read and written through
 * atomic_ref, relaxed but for the slot's sequence number: a store takes
 * it from even to odd (acquire) before it writes and to the next even
 * (release) after; a lookup reads it (acquire) before the slot and again
 * after its copy, and keeps what it copied only when it saw the same even
 * number both times. The text and cloak bytes are plain copies, which the
 * second read of the sequence number vouches for. In a private cache no
 * other process writes, and the same code costs a compare-and-swap a store.
 */
#include "rewrite/cloak_cache.h"

#include <sys/mman.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <type_traits>

namespace cloakctl {
namespace {

using Seq = std::atomic_ref<std::uint32_t>;
using Word = std::atomic_ref<std::uint64_t>;
using Byte = std::atomic_ref<std::uint8_t>;

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 33);
}

} // namespace

/* Fresh anonymous pages are zero already: the slots start empty without
 * being touched, and a short run pays only for the pages it uses. */
CloakCache::CloakCache(std::size_t slots, CacheMemory memory) {
    static_assert(sizeof(Slot) == 128 && std::is_trivial_v<Slot>);
    static_assert(Seq::is_always_lock_free && Word::is_always_lock_free &&
                      Byte::is_always_lock_free,
                  "a shared cache needs atomics that work across processes");
    if (slots == 0)
        return;
    std::size_t n = kWays;
    while (n < slots)
        n <<= 1;
    const int sharing = memory == CacheMemory::Shared ? MAP_SHARED : MAP_PRIVATE;
    void *p =
        mmap(nullptr, n * sizeof(Slot), PROT_READ | PROT_WRITE, sharing | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return;
    /* a lookup goes to a random set: in small pages nearly each one
     * would also miss the TLB (a request the system may turn down) */
    madvise(p, n * sizeof(Slot), MADV_HUGEPAGE);
    slots_ = static_cast<Slot *>(p);
    shared_ = memory == CacheMemory::Shared;
    bytes_ = n * sizeof(Slot);
    set_mask_ = n / kWays - 1;
}

CloakCache::~CloakCache() {
    if (slots_)
        munmap(slots_, bytes_);
}

/* Eight bytes a step, then a full avalanche: texts differ mostly in their
 * last bytes, and the set is taken from the low bits. The last bytes of
 * a text of eight or more come as the eight that end it, shifted past
 * those already taken: a copy of a varying length was a call and a
 * branch no predictor learns. */
std::uint64_t CloakCache::hash_of(std::string_view text) {
    const char *p = text.data();
    std::size_t n = text.size();
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
    const bool long_text = n >= 8;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0x9fb21c651e98df25ull;
        h ^= h >> 29;
    }
    if (n > 0) {
        std::uint64_t w = 0;
        if (long_text) {
            std::memcpy(&w, p + n - 8, 8);
            /* the bytes before p, taken already, shifted out */
            if constexpr (std::endian::native == std::endian::little)
                w >>= 8 * (8 - n);
            else
                w <<= 8 * (8 - n);
        } else {
            std::memcpy(&w, p, n);
        }
        h = (h ^ w) * 0x9fb21c651e98df25ull;
    }
    return mix(h);
}

void CloakCache::prefetch(std::uint64_t h) const {
    if (!slots_)
        return;
    const char *set = reinterpret_cast<const char *>(&slots_[(h & set_mask_) * kWays]);
    for (std::size_t line = 0; line < kWays * sizeof(Slot); line += 64)
        __builtin_prefetch(set + line);
}

bool CloakCache::find(std::string_view text, std::uint64_t h, std::string *out) {
    if (!slots_)
        return false;
    Slot *set = &slots_[(h & set_mask_) * kWays];
    for (std::size_t w = 0; w < kWays; w++) {
        Slot &slot = set[w];
        const std::uint32_t seq = Seq(slot.seq).load(std::memory_order_acquire);
        if ((seq & 1) || Word(slot.hash).load(std::memory_order_relaxed) != h)
            continue;
        const std::size_t text_size = Byte(slot.text_size).load(std::memory_order_relaxed);
        const std::size_t cloak_size = Byte(slot.cloak_size).load(std::memory_order_relaxed);
        if (!Word(slot.used).load(std::memory_order_relaxed) || text_size != text.size() ||
            text_size + cloak_size > kEntryBytes)
            continue;
        if (!text.empty() && std::memcmp(slot.bytes, text.data(), text.size()) != 0)
            continue;
        const std::size_t before = out->size();
        out->append(slot.bytes + text_size, cloak_size);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (Seq(slot.seq).load(std::memory_order_relaxed) != seq) {
            out->resize(before); /* changed under the copy */
            return false;
        }
        /* in a shared cache a write moves the line away from every other
         * worker's CPU: a slot found again soon keeps the time it has */
        ++clock_;
        if (!shared_ || Word(slot.used).load(std::memory_order_relaxed) + kRefreshAfter < clock_)
            Word(slot.used).store(clock_, std::memory_order_relaxed);
        return true;
    }
    return false;
}

void CloakCache::store(std::string_view text, std::uint64_t h, std::string_view cloak) {
    if (!slots_ || text.size() + cloak.size() > kEntryBytes)
        return;
    Slot *set = &slots_[(h & set_mask_) * kWays];
    Slot *oldest = set;
    std::uint64_t oldest_used = Word(set[0].used).load(std::memory_order_relaxed);
    for (std::size_t w = 1; w < kWays; w++) {
        const std::uint64_t used = Word(set[w].used).load(std::memory_order_relaxed);
        if (used < oldest_used) {
            oldest = &set[w];
            oldest_used = used;
        }
    }
    Slot &slot = *oldest;
    std::uint32_t seq = Seq(slot.seq).load(std::memory_order_relaxed);
    if ((seq & 1) || !Seq(slot.seq).compare_exchange_strong(seq, seq + 1, std::memory_order_acquire,
                                                            std::memory_order_relaxed))
        return; /* another process is storing there: keep nothing */
    Word(slot.hash).store(h, std::memory_order_relaxed);
    Byte(slot.text_size).store(static_cast<std::uint8_t>(text.size()), std::memory_order_relaxed);
    Byte(slot.cloak_size).store(static_cast<std::uint8_t>(cloak.size()), std::memory_order_relaxed);
    if (!text.empty())
        std::memcpy(slot.bytes, text.data(), text.size());
    if (!cloak.empty())
        std::memcpy(slot.bytes + text.size(), cloak.data(), cloak.size());
    Word(slot.used).store(++clock_, std::memory_order_relaxed);
    Seq(slot.seq).store(seq + 2, std::memory_order_release);
}

} // namespace cloakctl
