/*
 * output_ring.cpp - where in its shared memory a worker puts an output.
 */
#include "workers/output_ring.h"

namespace cloakctl {

bool OutputRing::take(std::size_t size, std::size_t *at) {
    std::size_t start;
    if (used_.empty()) {
        start = 0;
        if (size > size_)
            return false;
    } else {
        const std::size_t tail = used_.front().first;
        if (head_ > tail) {
            /* free: [head, end) and [0, tail) */
            if (size_ - head_ >= size)
                start = head_;
            else if (tail >= size)
                start = 0;
            else
                return false;
        } else if (tail - head_ >= size) {
            start = head_;
        } else {
            return false;
        }
    }
    used_.emplace_back(start, size);
    head_ = start + size;
    *at = start;
    return true;
}

bool OutputRing::release() {
    if (used_.empty())
        return false;
    used_.pop_front();
    return true;
}

} // namespace cloakctl
