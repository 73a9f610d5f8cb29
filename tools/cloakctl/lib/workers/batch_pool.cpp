/*
 * batch_pool.cpp - chunks in, results out in input order, on this process
 * or on worker processes.
 *
 * The frames on a worker's socket are batch_frames.h's, and the memory
 * it shares with the parent for its outputs is its ring (output_ring.h).
 *
 * The parent writes with MSG_DONTWAIT and reads what poll() says is there,
 * so a worker blocked writing a large result never waits on a parent
 * blocked writing the next chunk. A worker's end blocks: it does one thing
 * at a time.
 *
 * At many workers the parent's copying can limit a batch, so a chunk
 * is sent from the string the source filled, behind its head, and a
 * result is handed to the sink where it was received: its output in the
 * worker's shared memory, the rest in the receive buffer.
 */
#include "workers/batch_pool.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <utility>

#include "cli/diagnostic.h"
#include "cli/exit_status.h"
#include "cli/test_hook.h"
#include "workers/batch_frames.h"
#include "workers/output_ring.h"
#include "workers/output_turn.h"
#include "workers/worker_process.h"

namespace cloakctl {
namespace {

constexpr std::size_t kReadSize = 1 << 18;
/* The most one read asks for, however large the result it is part of. */
constexpr std::size_t kLargestRead = 1 << 24;
/* Sent chunks' buffers kept for the source to fill again. */
constexpr std::size_t kSpareBuffers = 4;
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

using batch_frames::decode_result;
using batch_frames::encode_result;
using batch_frames::Frame;
using batch_frames::get_u64;
using batch_frames::kNotShared;
using batch_frames::kOpen;
using batch_frames::kRegion;
using batch_frames::kRelease;
using batch_frames::kWritten;

/* Outputs the parent writes at a time between handing out chunks: about
 * a chunk's time of writing with seven workers' chunks of 128 KiB. */
constexpr std::size_t kParentWrites = 8;

/* A chunk's head: size, flags, the region's offset and descriptor, the
 * chunk's number. */
constexpr std::size_t kHeadWords = 5;

/* A result emptied for the next chunk, its buffers kept. */
void clear_result(ChunkResult *r) {
    r->output.clear();
    r->reports.clear();
    r->units = 0;
    r->counts.clear();
}

ResultView view_of(std::string_view output, const std::vector<BatchReport> &reports,
                   std::uint64_t units, const std::vector<std::uint64_t> &counts) {
    ResultView view;
    view.output = output;
    view.reports = reports;
    view.units = units;
    view.counts = counts;
    return view;
}

/* Output seq of a worker on its way to standard output
 * (OutputWriter::Workers): copied into the ring, once written outputs
 * leave it room, for whichever process takes the turn. `held` has the
 * numbers of the outputs in the ring, oldest first. 1 with the output at
 * *at, 2 when it is larger than the ring (its worker writes it itself in
 * its turn), 0 when it is not to be written. */
int stage_out(OutputTurn &turn, OutputRing &ring, std::deque<std::uint64_t> &held,
              std::uint64_t seq, std::size_t lane, const std::string &output, std::size_t *at) {
    if (output.size() > kSharedOutput)
        return 2;
    *at = 0;
    for (;;) {
        const std::uint32_t seen = turn.progress();
        const std::uint64_t written = turn.next_write();
        while (!held.empty() && held.front() < written) {
            ring.release();
            held.pop_front();
        }
        if (turn.dropped(seq))
            return 0;
        if (output.empty() || ring.take(output.size(), at))
            break;
        /* never wait with an output of its own published and unwritten */
        turn.write_ready(lane);
        turn.wait_progress(seen);
    }
    if (!output.empty()) {
        std::memcpy(ring.base() + *at, output.data(), output.size());
        held.push_back(seq);
    }
    return 1;
}

/* Whether the socket has something to read (or its end) right now. */
bool readable(int fd) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

/* A worker's loop: a chunk in, its result out, until the parent closes
 * its end; each output goes to the ring when it has room, or with a turn
 * to standard output. Running out of memory ends it as start_worker()
 * says. */
int worker_main(int fd, ChunkSource &source, const ChunkFunction &function, OutputRing ring,
                OutputTurn *turn, std::size_t lane, pid_t parent) {
    std::string chunk, frame;
    ChunkResult result;
    std::deque<std::uint64_t> held;
    /* a reader gone is an EPIPE the parent learns of, not a death here */
    if (turn) {
        std::signal(SIGPIPE, SIG_IGN);
        turn->enter_worker();
        /* a parent killed while it holds the turn (SIGPIPE on its own
         * write) would leave a worker waiting for room for good */
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            return 1;
    }
    /* An output published and not yet tried for the turn: the parent,
     * which its result has just woken and which has a CPU of its own,
     * gets the first chance to write it; the worker tries before it waits
     * for anything, or once it has done its next chunk, so that it writes
     * only what the parent could not keep up with. */
    bool deferred = false;
    const auto try_turn = [&] {
        if (deferred)
            turn->write_ready(lane);
        deferred = false;
    };
    for (;;) {
        if (deferred && !readable(fd))
            try_turn();
        std::uint64_t head[kHeadWords] = {}; /* size, flags, offset, fd, number */
        const long long got = read_full(fd, head, sizeof head);
        if (got == 0) {
            if (turn)
                try_turn();
            return 0;
        }
        if (got != static_cast<long long>(sizeof head))
            return 1;
        if (head[1] & kRelease) {
            if (!ring.release())
                return 1;
            continue;
        }
        const std::uint64_t size = head[0];
        if (head[1] & kRegion) {
            chunk.clear();
            if (!source.read_region({static_cast<int>(head[3]), head[2], size}, &chunk))
                return kWorkerInputUnreadable;
        } else {
            chunk.resize(size);
            if (read_full(fd, chunk.data(), size) != static_cast<long long>(size))
                return 1;
        }
        clear_result(&result);
        function(chunk, (head[1] & kOpen) != 0, &result);
        if (turn) {
            try_turn();
            std::size_t at = 0;
            const int staged = stage_out(*turn, ring, held, head[4], lane, result.output, &at);
            /* the result before the output is published: an output
             * written always has its result with the parent, even should
             * this worker die */
            encode_result(result, kWritten, &frame);
            if (!send_all(fd, frame.data(), frame.size()))
                return 1;
            if (staged == 2) {
                turn->write_own(head[4], lane, result.output);
            } else if (staged == 1) {
                turn->publish(head[4], lane, at, result.output.size());
                deferred = true;
            }
            continue;
        }
        std::size_t at = 0;
        std::uint64_t shared = kNotShared;
        if (!result.output.empty() && ring.take(result.output.size(), &at)) {
            std::memcpy(ring.base() + at, result.output.data(), result.output.size());
            shared = at;
        }
        encode_result(result, shared, &frame);
        if (!send_all(fd, frame.data(), frame.size()))
            return 1;
    }
}

/* A chunk on its way to a worker: the frame's head, then the chunk's
 * own bytes, sent from where the source put them. */
struct Outgoing {
    std::uint64_t head[kHeadWords] = {}; /* size, flags, offset, fd, number */
    std::string bytes;                   /* none for a region */
};

/* The parent's side of one worker. */
struct Lane {
    std::size_t index = 0;
    WorkerProcess process;
    char *shared = nullptr;   /* its outputs' memory, kSharedOutput bytes */
    std::deque<Outgoing> out; /* chunks not yet wholly sent */
    std::size_t out_sent = 0; /* bytes of the first of them sent */
    /* bytes received: [0, in_used) holds frames waiting to be delivered
     * (ready), then the start of the next one, from in_parsed on */
    std::string in;
    std::size_t in_used = 0;
    std::size_t in_parsed = 0;
    std::deque<Frame> ready;           /* received, oldest first */
    std::deque<std::uint64_t> pending; /* chunks sent, oldest first */
    bool write_closed = false;
    bool live = true;
    bool ended = false; /* its worker closed its end */

    bool sending() const { return !out.empty(); }
};

/* Iovecs per sendmsg(): two per chunk, one per release. A lane's unsent
 * chunks are among those awaiting results, of which hand_out() keeps at
 * most kChunksInFlight; releases wait behind them only while the lane is
 * busy, so one call takes most of what is queued, and the loop the rest. */
constexpr std::size_t kSendVectors = 2 * kChunksInFlight + 4;

class Pool {
  public:
    Pool(ChunkSource &source, const ResultSink &sink, OutputWriter writer)
        : source_(source), sink_(sink), workers_write_(writer == OutputWriter::Workers) {}
    ~Pool() {
        if (shared_block_) {
            munmap(shared_block_, shared_bytes_);
        } else {
            for (Lane &lane : lanes_)
                if (lane.shared)
                    munmap(lane.shared, kSharedOutput);
        }
        if (wake_fd_ >= 0)
            close(wake_fd_);
    }
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;

    /* start_worker() flushes every stream before each fork(). A lane
     * without shared memory (the system had none to give) sends its
     * outputs over the socket. */
    BatchOutcome run(const ChunkFunction &function, int workers) {
        source_.allow_regions();
        lanes_.resize(static_cast<std::size_t>(workers));
        /* without the memory for it, the sink writes, as it can */
        if (workers_write_ && !set_up_turn(static_cast<std::size_t>(workers)))
            workers_write_ = false;
        for (int i = 0; i < workers; i++) {
            std::string error;
            Lane &lane = lanes_[static_cast<std::size_t>(i)];
            lane.index = static_cast<std::size_t>(i);
            if (workers_write_) {
                lane.shared = rings_ + lane.index * kSharedOutput;
            } else {
                void *shared = mmap(nullptr, kSharedOutput, PROT_READ | PROT_WRITE,
                                    MAP_SHARED | MAP_ANONYMOUS, -1, 0);
                if (shared != MAP_FAILED)
                    lane.shared = static_cast<char *>(shared);
            }
            const OutputRing ring(lane.shared, lane.shared ? kSharedOutput : 0);
            OutputTurn *turn = workers_write_ ? &*turn_ : nullptr;
            const pid_t parent = getpid();
            if (!start_worker(
                    i + 1,
                    [this, &function, ring, turn, i, parent](int fd) {
                        return worker_main(fd, source_, function, ring, turn,
                                           static_cast<std::size_t>(i), parent);
                    },
                    &lane.process, &error)) {
                lane.live = false;
                outcome_.worker_failure = error;
                limit_ = 0;
                break;
            }
        }
        loop();
        finish();
        /* the workers are gone: what they wrote is all there is */
        if (workers_write_)
            deliver();
        return outcome_;
    }

  private:
    /* One mapping for every worker's ring and the turn's state, made
     * before any worker starts, so that each can write any ring's output. */
    bool set_up_turn(std::size_t workers) {
        const std::size_t outstanding = workers * (kChunksInFlight + kResultsHeld);
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t turn_bytes =
            (OutputTurn::bytes_for(outstanding) + page - 1) / page * page;
        const std::size_t bytes = turn_bytes + workers * kSharedOutput;
        void *block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                           MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (block == MAP_FAILED)
            return false;
        wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_fd_ < 0) {
            munmap(block, bytes);
            return false;
        }
        shared_block_ = block;
        shared_bytes_ = bytes;
        rings_ = static_cast<char *>(block) + turn_bytes;
        turn_.emplace(block, outstanding, rings_, kSharedOutput, wake_fd_);
        turn_->init();
        /* the tests' way to leave all the writing to the workers */
        parent_writes_ = !test_hook("parent-write");
        return true;
    }

    /* A worker's write failed: the batch stops there. */
    void check_writes() {
        if (workers_write_ && !outcome_.stopped && turn_->failed_errno() != 0) {
            outcome_.stopped = true;
            outcome_.write_errno = turn_->failed_errno();
        }
    }

    /* Whether the parent has nothing to wait for but the workers'
     * writing: the next result is in, its output not yet written, and no
     * chunk is out whose result would wake it. */
    bool waiting_for_writes() {
        if (!workers_write_)
            return false;
        const Lane *next = next_ready();
        if (!next || turn_->next_write() > next_emit_)
            return false;
        for (const Lane &lane : lanes_)
            if (lane.live && !lane.pending.empty())
                return false;
        return true;
    }

    void loop() {
        std::vector<pollfd> fds;
        std::vector<Lane *> polled;
        for (;;) {
            /* deliveries first: they may give a worker room for more */
            deliver();
            check_writes();
            hand_out();
            if (outcome_.stopped || next_emit_ >= limit_ ||
                (source_done_ && next_emit_ == next_seq_))
                return;
            /* the parent has a CPU of its own and little else to do: it
             * takes the turn when it finds outputs waiting, a few at a time
             * so that chunks are handed out between, and looks again
             * before it waits */
            if (workers_write_ && parent_writes_ && limit_ == kNoLimit &&
                turn_->write_ready(lanes_.size(), kParentWrites) > 0)
                continue;
            if (workers_write_) {
                /* asked for, then looked at again: a write between the
                 * two is seen either way */
                const bool wait = waiting_for_writes();
                turn_->want_wakeups(wait);
                if (wait && turn_->next_write() > next_emit_)
                    continue;
            }
            fds.clear();
            polled.clear();
            for (Lane &lane : lanes_) {
                /* with the workers writing, one with nothing out may still
                 * hold the turn: its end is watched until it closes */
                if (!lane.live || lane.ended ||
                    (!workers_write_ && lane.pending.empty() && !lane.sending()))
                    continue;
                short events = POLLIN;
                if (lane.sending())
                    events |= POLLOUT;
                fds.push_back({lane.process.fd, events, 0});
                polled.push_back(&lane);
            }
            if (polled.empty()) {
                /* nothing can come any more: a lane failed, and never
                 * else; should it all the same, the batch must not end as
                 * if it were whole */
                if (outcome_.worker_failure.empty() && limit_ == kNoLimit)
                    outcome_.worker_failure = "the workers stopped before the input ended";
                return;
            }
            if (workers_write_)
                fds.push_back({wake_fd_, POLLIN, 0});
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                fail(*polled.front(),
                     std::string("cannot wait for the workers: ") + std::strerror(errno));
                return;
            }
            if (workers_write_ && (fds.back().revents & POLLIN)) {
                std::uint64_t count;
                [[maybe_unused]] const ssize_t n = read(wake_fd_, &count, sizeof count);
            }
            for (std::size_t i = 0; i < polled.size(); i++) {
                Lane &lane = *polled[i];
                if (lane.live && (fds[i].revents & POLLOUT))
                    send_some(lane);
                if (lane.live && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    receive(lane);
            }
        }
    }

    /* Whether a lane may take another chunk: fewer than kChunksInFlight
     * out, and fewer than kResultsHeld results received that wait for an
     * earlier one, so that a slow chunk holds back the others' results
     * only so far, and memory stays bounded. */
    static bool has_room(const Lane &lane) {
        return lane.live && lane.pending.size() < kChunksInFlight &&
               lane.pending.size() + lane.ready.size() < kChunksInFlight + kResultsHeld;
    }

    /* New chunks go to the live worker with the fewest out, while the
     * input lasts and no worker has failed. */
    void hand_out() {
        while (!source_done_ && limit_ == kNoLimit) {
            Lane *best = nullptr;
            if (tied_) {
                /* the chunk continues an open one: only its worker can take it */
                if (has_room(*tied_))
                    best = tied_;
            } else {
                for (Lane &lane : lanes_)
                    if (has_room(lane) && (!best || lane.pending.size() < best->pending.size()))
                        best = &lane;
            }
            if (!best)
                break;
            /* a sent chunk's buffer comes back for the next one */
            std::string chunk;
            if (!spare_.empty()) {
                chunk.swap(spare_.back());
                spare_.pop_back();
                chunk.clear();
            }
            const int got = source_.next(&chunk);
            if (got <= 0) {
                source_done_ = true;
                if (got < 0) {
                    outcome_.read_failed = true;
                    outcome_.read_errno = errno;
                }
                break;
            }
            const bool open = source_.last_open();
            tied_ = open ? best : nullptr;
            Outgoing &o = best->out.emplace_back();
            FileRegion region;
            if (source_.last_region(&region)) {
                o.head[0] = region.size;
                o.head[1] = kRegion;
                o.head[2] = region.offset;
                o.head[3] = static_cast<std::uint64_t>(region.fd);
                if (spare_.size() < kSpareBuffers)
                    spare_.push_back(std::move(chunk));
            } else {
                o.head[0] = chunk.size();
                o.bytes.swap(chunk);
            }
            if (open)
                o.head[1] |= kOpen;
            o.head[4] = next_seq_;
            best->pending.push_back(next_seq_++);
            send_some(*best);
        }
        if (source_done_)
            for (Lane &lane : lanes_)
                if (lane.live && !lane.write_closed && !lane.sending()) {
                    shutdown(lane.process.fd, SHUT_WR);
                    lane.write_closed = true;
                }
    }

    void send_some(Lane &lane) {
        while (lane.sending()) {
            iovec iov[kSendVectors];
            std::size_t n_iov = 0, skip = lane.out_sent;
            for (const Outgoing &o : lane.out) {
                if (n_iov + 2 > kSendVectors)
                    break;
                if (skip < sizeof o.head) {
                    iov[n_iov++] = {reinterpret_cast<char *>(const_cast<std::uint64_t *>(o.head)) +
                                        skip,
                                    sizeof o.head - skip};
                    skip = 0;
                } else {
                    skip -= sizeof o.head;
                }
                if (o.bytes.size() > skip)
                    iov[n_iov++] = {const_cast<char *>(o.bytes.data()) + skip,
                                    o.bytes.size() - skip};
                skip = 0;
            }
            msghdr msg{};
            msg.msg_iov = iov;
            msg.msg_iovlen = n_iov;
            const ssize_t n = sendmsg(lane.process.fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    /* the worker is gone: what it sent before it went is
                     * still to be read, and the end of that fails the lane */
                    lane.out.clear();
                    lane.out_sent = 0;
                    lane.write_closed = true;
                    if (lane.pending.empty())
                        fail(lane, "");
                }
                return;
            }
            std::size_t sent = lane.out_sent + static_cast<std::size_t>(n);
            while (!lane.out.empty()) {
                const std::size_t whole =
                    sizeof lane.out.front().head + lane.out.front().bytes.size();
                if (sent < whole)
                    break;
                sent -= whole;
                if (spare_.size() < kSpareBuffers && lane.out.front().bytes.capacity() > 0)
                    spare_.push_back(std::move(lane.out.front().bytes));
                lane.out.pop_front();
            }
            lane.out_sent = sent;
        }
        if (source_done_ && !lane.write_closed) {
            shutdown(lane.process.fd, SHUT_WR);
            lane.write_closed = true;
        }
    }

    /* Room for `want` more bytes at the end of the receive buffer, moving
     * what is still needed to its start first when that frees enough. */
    static void make_room(Lane &lane, std::size_t want) {
        std::size_t first = lane.in_parsed;
        for (const Frame &f : lane.ready)
            if (!f.shared) {
                first = f.output_at;
                break;
            }
        if (first == lane.in_used) {
            lane.in_used = lane.in_parsed = 0;
            for (Frame &f : lane.ready)
                if (!f.shared)
                    f.output_at = 0;
        } else if (lane.in.size() - lane.in_used < want && first > 0) {
            std::memmove(lane.in.data(), lane.in.data() + first, lane.in_used - first);
            lane.in_used -= first;
            lane.in_parsed -= first;
            for (Frame &f : lane.ready)
                if (!f.shared)
                    f.output_at -= first;
        }
        if (lane.in.size() - lane.in_used < want)
            lane.in.resize(std::max(lane.in_used + want, lane.in.size() * 2));
    }

    void receive(Lane &lane) {
        /* the rest of a frame whose size is known, else a block: a large
         * result then ends the read, and nothing after it has to move */
        std::size_t want = kReadSize;
        std::uint64_t size = 0;
        std::size_t pos = lane.in_parsed;
        if (get_u64(std::string_view(lane.in.data(), lane.in_used), &pos, &size) &&
            size > lane.in_used - pos && size - (lane.in_used - pos) > want)
            want = static_cast<std::size_t>(
                std::min<std::uint64_t>(size - (lane.in_used - pos), kLargestRead));
        make_room(lane, want);
        const ssize_t n = recv(lane.process.fd, lane.in.data() + lane.in_used, want, MSG_DONTWAIT);
        if (n < 0) {
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
                fail(lane, "");
            return;
        }
        if (n == 0) {
            lane.ended = true;
            /* a worker that dies holding the turn leaves it held */
            if (!lane.pending.empty() || lane.in_used > lane.in_parsed ||
                (workers_write_ && turn_->held_by(lane.index)))
                fail(lane, "");
            return;
        }
        lane.in_used += static_cast<std::size_t>(n);
        take_results(lane);
    }

    void take_results(Lane &lane) {
        for (;;) {
            const std::string_view in(lane.in.data(), lane.in_used);
            std::size_t pos = lane.in_parsed;
            std::uint64_t size = 0;
            if (!get_u64(in, &pos, &size) || in.size() - pos < size)
                break;
            Frame frame;
            if (lane.pending.empty() || !decode_result(in.substr(pos, size), pos,
                                                       lane.shared ? kSharedOutput : 0, &frame)) {
                fail(lane, "");
                return;
            }
            lane.in_parsed = pos + size;
            frame.seq = lane.pending.front();
            lane.pending.pop_front();
            lane.ready.push_back(std::move(frame));
        }
    }

    /* The lane whose oldest received result is the next to go out, if any. */
    Lane *next_ready() {
        for (Lane &lane : lanes_)
            if (!lane.ready.empty() && lane.ready.front().seq == next_emit_)
                return &lane;
        return nullptr;
    }

    void deliver() {
        while (!outcome_.stopped && next_emit_ < limit_) {
            Lane *lane = next_ready();
            if (!lane)
                return;
            const Frame &f = lane->ready.front();
            if (f.written && turn_->next_write() <= f.seq)
                return; /* its output is not yet written */
            const std::string_view output =
                f.written
                    ? std::string_view()
                    : std::string_view((f.shared ? lane->shared : lane->in.data()) + f.output_at,
                                       f.output_size);
            if (!sink_(view_of(output, f.reports, f.units, f.counts), outcome_.units_delivered))
                outcome_.stopped = true;
            outcome_.units_delivered += f.units;
            /* its room is the worker's again; once the input is done and
             * sent, the worker wants no more room, and none is sent */
            if (f.shared && !f.written && lane->live && !lane->write_closed) {
                lane->out.emplace_back().head[1] = kRelease;
                send_some(*lane);
            }
            lane->ready.pop_front();
            next_emit_++;
        }
    }

    /* A worker that fails takes its oldest chunk and everything after it
     * out of the output; the earliest such chunk is the one reported. */
    void fail(Lane &lane, const std::string &reason) {
        if (!lane.live)
            return;
        lane.live = false;
        std::uint64_t seq = lane.pending.empty() ? next_seq_ : lane.pending.front();
        const std::string how = reason.empty() ? worker_failure(&lane.process) : reason;
        if (workers_write_) {
            /* with the workers writing, its chunks end at the first whose
             * output it did not publish; one that died holding the turn
             * ends all writing, perhaps in the middle of an output */
            for (const Frame &f : lane.ready)
                if (!turn_->published(f.seq)) {
                    seq = f.seq;
                    break;
                }
            if (turn_->held_by(lane.index) && turn_->next_write() < seq) {
                seq = turn_->next_write();
                outcome_.output_cut = true;
            }
        }
        if (seq < limit_ || outcome_.worker_failure.empty()) {
            limit_ = std::min(limit_, seq);
            outcome_.worker_failure = how;
        }
        if (workers_write_)
            turn_->stop_at(limit_);
    }

    /* Every worker is told the input has ended and waited for; one that
     * ended badly after the last result is still named, unless the batch
     * already stopped for another reason. */
    void finish() {
        for (Lane &lane : lanes_) {
            if (lane.process.pid < 0)
                continue;
            const bool finished = lane.live && lane.pending.empty();
            const std::string how = wait_worker(&lane.process);
            if (!how.empty() && finished && !outcome_.stopped && outcome_.worker_failure.empty() &&
                !outcome_.read_failed)
                outcome_.worker_failure = how;
        }
    }

    ChunkSource &source_;
    const ResultSink &sink_;
    bool workers_write_;
    void *shared_block_ = nullptr; /* with the workers writing: the turn, then every ring */
    std::size_t shared_bytes_ = 0;
    char *rings_ = nullptr;
    std::optional<OutputTurn> turn_;
    int wake_fd_ = -1;
    bool parent_writes_ = true;
    std::vector<Lane> lanes_;
    Lane *tied_ = nullptr;           /* the worker of an open chunk, which takes the next one */
    std::vector<std::string> spare_; /* sent chunks' buffers, for reuse */
    std::uint64_t next_seq_ = 0;     /* the next chunk's number */
    std::uint64_t next_emit_ = 0;    /* the next result to deliver */
    std::uint64_t limit_ = kNoLimit;
    bool source_done_ = false;
    BatchOutcome outcome_;
};

} // namespace

bool ChunkSource::read_region(const FileRegion &region, std::string *chunk) {
    return read_file_region(region, chunk);
}

bool read_file_region(const FileRegion &region, std::string *chunk) {
    chunk->resize(region.size);
    std::uint64_t done = 0;
    while (done < region.size) {
        const ssize_t n = pread(region.fd, chunk->data() + done, region.size - done,
                                static_cast<off_t>(region.offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

int report_worker_failure(const char *command, const BatchOutcome &outcome,
                          const std::string &where) {
    diagnose(command, outcome.worker_failure + "; the output ends " + where);
    return EXIT_WORKER_FAILED;
}

BatchOutcome run_batch(ChunkSource &source, const ChunkFunction &function, const ResultSink &sink,
                       int workers, OutputWriter writer) {
    if (workers > 1)
        return Pool(source, sink, writer).run(function, workers);
    /* the chunk and result buffers are reused, so that a long batch keeps
     * to the memory of its largest chunk */
    BatchOutcome outcome;
    std::string chunk;
    ChunkResult result;
    for (;;) {
        const int got = source.next(&chunk);
        if (got <= 0) {
            if (got < 0) {
                outcome.read_failed = true;
                outcome.read_errno = errno;
            }
            return outcome;
        }
        clear_result(&result);
        function(chunk, source.last_open(), &result);
        const bool go_on = sink(view_of(result.output, result.reports, result.units, result.counts),
                                outcome.units_delivered);
        outcome.units_delivered += result.units;
        if (!go_on) {
            outcome.stopped = true;
            return outcome;
        }
    }
}

} // namespace cloakctl
