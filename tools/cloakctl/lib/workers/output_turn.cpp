/*
 * output_turn.cpp - the turn to write standard output, taken by whichever
 * worker finds the next output published.
 *
 * Every handover is two stores and two loads in one total order (seq_cst):
 * a publisher stores its output's slot, then tries the turn; a holder gives
 * the turn up, then looks at the next slot. One of the two sees the other,
 * so a published output always has a writer. Waiting for progress works
 * the same way with the waiter count.
 */
#include "workers/output_turn.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <new>

#include "cli/test_hook.h"

namespace cloakctl {
namespace {

/* Outputs one writev() takes at most. */
constexpr std::size_t kMostVectors = 64;
constexpr std::size_t kControlBytes = 128;

void futex_wait(std::atomic<std::uint32_t> *word, std::uint32_t seen) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(word), FUTEX_WAIT, seen, nullptr, nullptr,
            0);
}

void futex_wake_all(std::atomic<std::uint32_t> *word) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(word), FUTEX_WAKE, INT_MAX, nullptr,
            nullptr, 0);
}

} // namespace

std::size_t OutputTurn::bytes_for(std::size_t outstanding) {
    static_assert(sizeof(Control) <= kControlBytes);
    return kControlBytes + (outstanding + 1) * sizeof(Slot);
}

OutputTurn::OutputTurn(void *block, std::size_t outstanding, char *rings, std::size_t ring_size,
                       int wake_fd)
    : block_(block), slots_(outstanding + 1), rings_(rings), ring_size_(ring_size),
      wake_fd_(wake_fd) {}

void OutputTurn::init() {
    Control *c = new (block_) Control;
    c->next_write.store(0);
    c->limit.store(~std::uint64_t{0});
    c->holder.store(0);
    c->progress.store(0);
    c->waiters.store(0);
    c->parent_waiting.store(0);
    c->failed.store(0);
    Slot *s = reinterpret_cast<Slot *>(static_cast<char *>(block_) + kControlBytes);
    for (std::size_t i = 0; i < slots_; i++) {
        new (&s[i]) Slot;
        s[i].ready.store(0);
    }
}

OutputTurn::Slot &OutputTurn::slot(std::uint64_t seq) const {
    Slot *s = reinterpret_cast<Slot *>(static_cast<char *>(block_) + kControlBytes);
    return s[seq % slots_];
}

bool OutputTurn::is_ready(std::uint64_t seq) const {
    return slot(seq).ready.load() == seq + 1;
}

bool OutputTurn::dropped(std::uint64_t seq) const {
    return seq >= control()->limit.load() || control()->failed.load() != 0;
}

void OutputTurn::publish(std::uint64_t seq, std::size_t lane, std::size_t at, std::size_t size) {
    Slot &s = slot(seq);
    s.lane = lane;
    s.at = at;
    s.size = size;
    s.ready.store(seq + 1);
}

void OutputTurn::changed(bool tell_parent) {
    Control *c = control();
    c->progress.fetch_add(1);
    if (c->waiters.load() > 0)
        futex_wake_all(&c->progress);
    if (tell_parent && c->parent_waiting.exchange(0) != 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wake_fd_, &one, sizeof one);
    }
}

void OutputTurn::advance(std::uint64_t to) {
    control()->next_write.store(to);
    changed(true);
}

void OutputTurn::fail(int error) {
    int none = 0;
    control()->failed.compare_exchange_strong(none, error == 0 ? EIO : error);
    control()->parent_waiting.store(1);
    changed(true);
}

bool OutputTurn::write_out(const char *data, std::size_t size) {
    if (in_worker_)
        test_hook("worker-write");
    while (size > 0) {
        const ssize_t n = write(STDOUT_FILENO, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::size_t OutputTurn::write_run(std::size_t most) {
    Control *c = control();
    std::size_t written = 0;
    for (;;) {
        if (c->failed.load() != 0)
            return written;
        const std::uint64_t first = c->next_write.load();
        const std::uint64_t limit = c->limit.load();
        iovec iov[kMostVectors];
        std::size_t count = 0;
        while (count < kMostVectors && written + count < most && first + count < limit &&
               is_ready(first + count)) {
            const Slot &s = slot(first + count);
            iov[count++] = {rings_ + s.lane * ring_size_ + s.at, s.size};
        }
        if (count == 0)
            return written;
        /* the tests' way to kill a worker that holds the turn */
        if (in_worker_)
            test_hook("worker-write");
        std::size_t done = 0; /* outputs wholly written */
        while (done < count) {
            const ssize_t n = writev(STDOUT_FILENO, iov + done, static_cast<int>(count - done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                fail(errno);
                return written;
            }
            std::size_t left = static_cast<std::size_t>(n);
            const std::size_t before = done;
            while (done < count && left >= iov[done].iov_len) {
                left -= iov[done].iov_len;
                done++;
            }
            if (done < count) {
                iov[done].iov_base = static_cast<char *>(iov[done].iov_base) + left;
                iov[done].iov_len -= left;
            }
            if (done > before)
                advance(first + done);
        }
        written += count;
    }
}

std::size_t OutputTurn::write_ready(std::size_t lane, std::size_t most) {
    Control *c = control();
    std::size_t written = 0;
    while (written < most) {
        const std::uint64_t next = c->next_write.load();
        if (dropped(next) || !is_ready(next))
            break;
        std::uint32_t free_turn = 0;
        if (!c->holder.compare_exchange_strong(free_turn, static_cast<std::uint32_t>(lane + 1)))
            break; /* the holder looks again once it gives the turn up */
        written += write_run(most - written);
        c->holder.store(0);
    }
    return written;
}

bool OutputTurn::write_own(std::uint64_t seq, std::size_t lane, std::string_view bytes) {
    Control *c = control();
    for (;;) {
        if (dropped(seq))
            return false;
        const std::uint32_t seen = c->progress.load();
        if (c->next_write.load() != seq) {
            wait_progress(seen);
            continue;
        }
        std::uint32_t free_turn = 0;
        if (!c->holder.compare_exchange_strong(free_turn, static_cast<std::uint32_t>(lane + 1))) {
            /* a holder that found this output unpublished gives up the
             * turn at once */
            sched_yield();
            continue;
        }
        const bool ok = !dropped(seq) && write_out(bytes.data(), bytes.size());
        if (ok)
            advance(seq + 1);
        c->holder.store(0);
        if (ok)
            write_ready(lane);
        return ok;
    }
}

void OutputTurn::wait_progress(std::uint32_t seen) {
    Control *c = control();
    c->waiters.fetch_add(1);
    if (c->progress.load() == seen && c->failed.load() == 0)
        futex_wait(&c->progress, seen);
    c->waiters.fetch_sub(1);
}

void OutputTurn::stop_at(std::uint64_t seq) {
    Control *c = control();
    std::uint64_t limit = c->limit.load();
    while (seq < limit && !c->limit.compare_exchange_weak(limit, seq)) {
    }
    changed(false);
}

bool OutputTurn::held_by(std::size_t lane) const {
    return control()->holder.load() == lane + 1;
}

void OutputTurn::want_wakeups(bool on) {
    control()->parent_waiting.store(on ? 1 : 0);
}

} // namespace cloakctl
