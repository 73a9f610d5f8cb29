/*
 * cloak_set.cpp - a sorted array, folded when it has doubled, in
 * anonymous memory that mremap grows without copying and madvise gives
 * back: a vector's growth would hold the old array and the new one at
 * once.
 */
#include "search/cloak_set.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <tuple>
#include <type_traits>

namespace cloakctl {
namespace {

static_assert(std::is_trivially_copyable_v<IpCloak>, "cloaks are moved as bytes");

/* Components not given are 0 (cloak_form.h), so the fields decide. */
auto key(const IpCloak &c) {
    return std::tie(c.family, c.given[0], c.given[1], c.given[2], c.component[0], c.component[1],
                    c.component[2]);
}

bool before(const IpCloak &a, const IpCloak &b) {
    return key(a) < key(b);
}

bool same(const IpCloak &a, const IpCloak &b) {
    return key(a) == key(b);
}

/* Folding this many at least, so that small lists are folded once. */
constexpr std::size_t kFirstFold = 1 << 16;
/* Cloaks moved into the sealed vector at a time, their pages given back
 * behind them: a page-aligned 1 MiB. */
constexpr std::size_t kMoveStep = (1 << 20) / sizeof(IpCloak);

constexpr std::size_t kPage = 4096;

/* The pages wholly inside bytes [from, to) of p, given back. */
void give_back(void *p, std::size_t from, std::size_t to) {
    from = (from + kPage - 1) / kPage * kPage;
    to = to / kPage * kPage;
    if (from < to)
        madvise(static_cast<char *>(p) + from, to - from, MADV_DONTNEED);
}

} // namespace

CloakSet::~CloakSet() {
    release();
}

void CloakSet::release() {
    if (gathered_)
        munmap(gathered_, room_ * sizeof(IpCloak));
    gathered_ = nullptr;
    size_ = room_ = 0;
}

void CloakSet::add(const IpCloak &cloak) {
    if (size_ == room_) {
        if (size_ != folded_)
            fold();
        if (size_ > room_ / 2 || room_ == 0) {
            const std::size_t room = room_ ? 2 * room_ : kFirstFold;
            void *p = gathered_ ? mremap(gathered_, room_ * sizeof(IpCloak), room * sizeof(IpCloak),
                                         MREMAP_MAYMOVE)
                                : mmap(nullptr, room * sizeof(IpCloak), PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                throw std::bad_alloc();
            gathered_ = static_cast<IpCloak *>(p);
            room_ = room;
        }
    }
    gathered_[size_++] = cloak;
    if (size_ >= std::max(kFirstFold, 2 * folded_))
        fold();
}

/* The pages the repeats took are given back, so that what is resident
 * stays within twice the distinct cloaks. */
void CloakSet::fold() {
    if (!gathered_)
        return;
    std::sort(gathered_, gathered_ + size_, before);
    const std::size_t was = size_;
    size_ = static_cast<std::size_t>(std::unique(gathered_, gathered_ + size_, same) - gathered_);
    give_back(gathered_, size_ * sizeof(IpCloak), was * sizeof(IpCloak));
    folded_ = size_;
}

/* Moved into the vector a step at a time, each step's pages given back
 * as it goes, so that the cloaks are not held twice. */
void CloakSet::seal() {
    fold();
    cloaks_.reserve(size_);
    for (std::size_t at = 0; at < size_; at += kMoveStep) {
        const std::size_t end = std::min(size_, at + kMoveStep);
        cloaks_.insert(cloaks_.end(), gathered_ + at, gathered_ + end);
        give_back(gathered_, at * sizeof(IpCloak), end * sizeof(IpCloak));
    }
    release();
}

std::size_t CloakSet::find(const IpCloak &cloak) const {
    const auto it = std::lower_bound(cloaks_.begin(), cloaks_.end(), cloak, before);
    return it != cloaks_.end() && same(*it, cloak) ? static_cast<std::size_t>(it - cloaks_.begin())
                                                   : npos;
}

} // namespace cloakctl
