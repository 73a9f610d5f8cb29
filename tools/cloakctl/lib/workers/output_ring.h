/*
 * output_ring.h - a worker's side of the memory it shares with the parent
 * for its results' outputs (batch_pool.h).
 *
 * The shared memory is a ring of the worker's own: it puts each output
 * after the one before, or at the start when the end has no room, never
 * over one not yet released. Releases come in the order the outputs were
 * made, since the parent delivers each worker's results in that order.
 * A worker that dies leaves its outputs readable to the parent, which
 * still delivers those it was told of.
 */
#ifndef CLOAKCTL_OUTPUT_RING_H
#define CLOAKCTL_OUTPUT_RING_H

#include <cstddef>
#include <deque>
#include <utility>

namespace cloakctl {

/* A worker's side of its shared memory: the outputs in it, oldest first. */
class OutputRing {
  public:
    OutputRing(char *base, std::size_t size) : base_(base), size_(size) {}

    /* Room for size bytes, noted as used until released; false when
     * there is none. */
    bool take(std::size_t size, std::size_t *at);

    /* False when nothing was in use: the parent released more than it
     * was given. */
    bool release();

    char *base() const { return base_; }

  private:
    char *base_;
    std::size_t size_;
    std::size_t head_ = 0;
    std::deque<std::pair<std::size_t, std::size_t>> used_; /* start, size */
};

} // namespace cloakctl

#endif /* CLOAKCTL_OUTPUT_RING_H */
