/*
 * output_turn.h - workers writing their chunks' outputs to standard output
 * themselves, in input order, through memory all of them share with the
 * parent (batch_pool.h).
 *
 * With the parent writing every byte, its writing was what the workers
 * waited for. Here a worker puts each output in its ring (output_ring.h),
 * which every worker can read, and publishes it under the chunk's number;
 * then whichever process finds the next output in order published and
 * the turn free takes the turn and writes every published output that
 * follows, from any worker's ring, in one writev() where it can. So an
 * output waits neither for its own worker to finish its next chunk nor
 * for the parent; only one process writes at a time, so the kernel's lock
 * on the output file is never fought over, and any standard output (a
 * file, O_APPEND or not, a pipe, a terminal) gets the bytes in order.
 *
 * A published output the turn's holder has not yet seen is never left
 * behind: the publisher tries the turn after publishing, and the holder
 * looks again after giving the turn up. A worker waits (a futex on the
 * shared progress count) only when its ring has no room, or for its own
 * turn with an output larger than the ring, which it writes from its own
 * memory.
 *
 * The first failed write (ENOSPC, EFBIG, EPIPE: the workers ignore
 * SIGPIPE, so that the parent decides) is kept, and nothing is written
 * after it. The parent sets a limit past which nothing is written when a
 * worker fails; a worker that dies while it holds the turn leaves it held,
 * and so stops all writing, and the parent learns that from held_by().
 * Waiters wake for each of these. The parent is woken through an eventfd,
 * on a failure, and for progress only while it asks (it is otherwise
 * woken by the workers' results).
 */
#ifndef CLOAKCTL_OUTPUT_TURN_H
#define CLOAKCTL_OUTPUT_TURN_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cloakctl {

class OutputTurn {
  public:
    /* Shared bytes for `workers` workers whose outputs not yet written
     * number at most `outstanding` at any time. */
    static std::size_t bytes_for(std::size_t outstanding);

    /* Over `block` (bytes_for(outstanding) bytes of shared memory), the
     * rings rings + lane * ring_size; init() once, in the parent, before
     * any worker starts. */
    OutputTurn(void *block, std::size_t outstanding, char *rings, std::size_t ring_size,
               int wake_fd);
    void init();

    /* In a worker, before anything else. */
    void enter_worker() { in_worker_ = true; }

    /* A worker's: output seq is at `at` in lane's ring. */
    void publish(std::uint64_t seq, std::size_t lane, std::size_t at, std::size_t size);
    /* Writes what is published and next, if the turn is free, `most`
     * outputs at most; how many it wrote. Fewer than `most`: none was
     * left published and unwritten when it gave the turn up. */
    std::size_t write_ready(std::size_t lane, std::size_t most = ~std::size_t{0});
    /* Waits for the turn of output seq and writes bytes, from the
     * caller's own memory; false when seq is not to be written. */
    bool write_own(std::uint64_t seq, std::size_t lane, std::string_view bytes);
    /* Whether output seq is no longer to be written (a limit, a failure). */
    bool dropped(std::uint64_t seq) const;
    std::uint64_t next_write() const {
        return control()->next_write.load(std::memory_order_acquire);
    }
    std::uint32_t progress() const { return control()->progress.load(std::memory_order_acquire); }
    /* Until progress() is no longer seen (or a stop). */
    void wait_progress(std::uint32_t seen);

    /* The parent's. */
    int failed_errno() const { return control()->failed.load(std::memory_order_acquire); }
    /* Nothing from seq on is written; waiters wake. */
    void stop_at(std::uint64_t seq);
    bool held_by(std::size_t lane) const;
    /* Whether output seq is published, or already written. */
    bool published(std::uint64_t seq) const { return seq < next_write() || is_ready(seq); }
    /* Whether the parent wants the eventfd written at each output written. */
    void want_wakeups(bool on);

  private:
    struct Control {
        std::atomic<std::uint64_t> next_write; /* outputs written, in order */
        std::atomic<std::uint64_t> limit;      /* nothing from here on is written */
        std::atomic<std::uint32_t> holder;     /* lane + 1 of the turn's holder, 0: free */
        std::atomic<std::uint32_t> progress;   /* futex word: bumped at each change */
        std::atomic<std::uint32_t> waiters;
        std::atomic<std::uint32_t> parent_waiting;
        std::atomic<int> failed; /* the first write's errno, 0 while none failed */
    };
    struct Slot {
        std::atomic<std::uint64_t> ready; /* seq + 1 once published */
        std::uint64_t lane, at, size;
    };

    Control *control() const { return static_cast<Control *>(block_); }
    Slot &slot(std::uint64_t seq) const;
    bool is_ready(std::uint64_t seq) const;
    /* Holding the turn: the published outputs from next_write on, `most`
     * at most; how many. */
    std::size_t write_run(std::size_t most);
    /* bytes out; false after a failure, which is kept. */
    bool write_out(const char *data, std::size_t size);
    void advance(std::uint64_t to);
    void fail(int error);
    void changed(bool tell_parent);

    void *block_;
    std::size_t slots_;
    char *rings_;
    std::size_t ring_size_;
    int wake_fd_;
    bool in_worker_ = false;
};

} // namespace cloakctl

#endif /* CLOAKCTL_OUTPUT_TURN_H */
