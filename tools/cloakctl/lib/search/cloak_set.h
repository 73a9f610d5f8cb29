/*
 * cloak_set.h - the distinct searchable cloaks of a run, gathered from
 * every line of every input, so that each is searched once however often
 * it stands in a list. Ban masks match without regard to case, so
 * "a.b.c.ip" and "A.B.C.IP" are one cloak.
 *
 * Memory is that of the distinct cloaks and never of the lines: 16 bytes
 * each once sealed, and at most 32 at any time before, since repeats are
 * folded away as soon as they are as many as the distinct cloaks, and the
 * gathered cloaks grow in memory mapped for them, which grows in place,
 * with no second copy.
 */
#ifndef CLOAKCTL_CLOAK_SET_H
#define CLOAKCTL_CLOAK_SET_H

#include <cstddef>
#include <vector>

#include "address/cloak_form.h"

namespace cloakctl {

class CloakSet {
  public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    CloakSet() = default;
    ~CloakSet();
    CloakSet(const CloakSet &) = delete;
    CloakSet &operator=(const CloakSet &) = delete;

    void add(const IpCloak &cloak);
    /* No more adds: the cloaks sorted, each once. */
    void seal();
    /* After seal(): the cloaks, and where one stands among them (npos when
     * it was never added). */
    const std::vector<IpCloak> &cloaks() const { return cloaks_; }
    std::size_t find(const IpCloak &cloak) const;

  private:
    void fold();
    void release();

    /* before seal(): gathered, in a mapping of room_ cloaks */
    IpCloak *gathered_ = nullptr;
    std::size_t size_ = 0, room_ = 0;
    std::size_t folded_ = 0; /* size after the last fold */
    std::vector<IpCloak> cloaks_;
};

} // namespace cloakctl

#endif /* CLOAKCTL_CLOAK_SET_H */
