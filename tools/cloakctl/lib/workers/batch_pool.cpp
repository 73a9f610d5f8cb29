/*
 * batch_pool.cpp - chunks in, results out in input order, on this process
 * or on worker processes.
 *
 * Frames on a worker's socket, in the host's byte order (both ends are the
 * same program on the same machine):
 *
 *   to the worker:    u64 size, u64 flags (kOpen, kRegion), u64 the
 *                     region's offset, u64 its file descriptor; then the
 *                     chunk's bytes, or, for a region, nothing: the
 *                     worker reads them itself
 *                     or, to place the oldest output the worker holds:
 *                     u64 0, u64 kPlace, u64 the offset in the output
 *                     file, u64 its file descriptor
 *   to the parent:    u64 size of the rest, then either
 *                     u64 kResultFrame, u64 units, u64 output size, the
 *                     output (none when outputs are placed), u64 report
 *                     count, then per report: u64 unit, u64 message size,
 *                     the message; u64 count of tallies, the tallies
 *                     or u64 kPlacedFrame, u64 0 or the errno of the
 *                     write that failed
 *
 * The parent writes with MSG_DONTWAIT and reads what poll() says is there,
 * so a worker blocked writing a large result never waits on a parent
 * blocked writing the next chunk. A worker's end blocks: it does one thing
 * at a time.
 *
 * At many workers the parent's copying can limit a batch, so a chunk
 * is sent from the string the source filled, behind its head, and a
 * result is handed to the sink where it was received. With a placed
 * output none of the output passes through the parent at all.
 *
 * A placed result goes through three steps, in input order for each: its
 * size comes back (received), the parent gives it its offset, which the
 * sizes before it fix (placed), and the worker says it wrote it there
 * (written). Only a written result is delivered, so a worker that dies
 * holding an output stops the output just before it, as it would when
 * the bytes came back over the socket. An empty output is held by nobody
 * and written as soon as it is received.
 */
#include "workers/batch_pool.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>

#include "cli/diagnostic.h"
#include "cli/exit_status.h"
#include "workers/worker_process.h"

namespace cloakctl {
namespace {

constexpr std::size_t kReadSize = 1 << 18;
/* The most one read asks for, however large the result it is part of. */
constexpr std::size_t kLargestRead = 1 << 24;
/* Sent chunks' buffers kept for the source to fill again. */
constexpr std::size_t kSpareBuffers = 4;
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

/* A chunk's flags on the wire. */
constexpr std::uint64_t kOpen = 1;
constexpr std::uint64_t kRegion = 2;
constexpr std::uint64_t kPlace = 4;

/* A frame's kind on the way back. */
constexpr std::uint64_t kResultFrame = 1;
constexpr std::uint64_t kPlacedFrame = 2;

void put_u64(std::string *out, std::uint64_t v) {
    out->append(reinterpret_cast<const char *>(&v), sizeof v);
}

/* Reads a u64 at *pos of data; false when fewer than 8 bytes are left. */
bool get_u64(std::string_view data, std::size_t *pos, std::uint64_t *v) {
    if (data.size() - *pos < sizeof *v)
        return false;
    std::memcpy(v, data.data() + *pos, sizeof *v);
    *pos += sizeof *v;
    return true;
}

/* A result, its output left out when the worker places it itself. */
void encode_result(const ChunkResult &r, bool placing, std::string *frame) {
    frame->clear();
    put_u64(frame, 0); /* the size, filled in last */
    put_u64(frame, kResultFrame);
    put_u64(frame, r.units);
    put_u64(frame, r.output.size());
    if (!placing)
        frame->append(r.output);
    put_u64(frame, r.reports.size());
    for (const BatchReport &report : r.reports) {
        put_u64(frame, report.unit);
        put_u64(frame, report.message.size());
        frame->append(report.message);
    }
    put_u64(frame, r.counts.size());
    for (const std::uint64_t count : r.counts)
        put_u64(frame, count);
    const std::uint64_t size = frame->size() - sizeof size;
    std::memcpy(frame->data(), &size, sizeof size);
}

void encode_placed(int err, std::string *frame) {
    frame->clear();
    put_u64(frame, 2 * sizeof(std::uint64_t));
    put_u64(frame, kPlacedFrame);
    put_u64(frame, static_cast<std::uint64_t>(err));
}

/* A result received whole, its output left where it was received (or,
 * placed, held by its worker). */
struct Frame {
    std::uint64_t seq = 0;
    std::size_t output_at = 0; /* in the lane's receive buffer */
    std::uint64_t output_size = 0;
    std::uint64_t units = 0;
    std::vector<BatchReport> reports;
    std::vector<std::uint64_t> counts;
};

/* The body of a result frame, its size and kind already taken off; `at`
 * is where the body starts in the receive buffer. */
bool decode_result(std::string_view body, std::size_t at, bool placing, Frame *f) {
    std::size_t pos = 0;
    std::uint64_t output_size = 0, count = 0;
    if (!get_u64(body, &pos, &f->units) || !get_u64(body, &pos, &output_size) ||
        (!placing && body.size() - pos < output_size))
        return false;
    f->output_at = at + pos;
    f->output_size = output_size;
    if (!placing)
        pos += output_size;
    if (!get_u64(body, &pos, &count))
        return false;
    for (std::uint64_t i = 0; i < count; i++) {
        BatchReport report;
        std::uint64_t size = 0;
        if (!get_u64(body, &pos, &report.unit) || !get_u64(body, &pos, &size) ||
            body.size() - pos < size)
            return false;
        report.message.assign(body.data() + pos, size);
        pos += size;
        f->reports.push_back(std::move(report));
    }
    if (!get_u64(body, &pos, &count) || count > (body.size() - pos) / sizeof count)
        return false;
    f->counts.resize(count);
    for (std::uint64_t &tally : f->counts)
        get_u64(body, &pos, &tally);
    return pos == body.size();
}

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

/* Writes all of text at offset of the file open on fd: 0, or the errno
 * of the failure. */
int write_at(int fd, std::string_view text, std::uint64_t offset) {
    while (!text.empty()) {
        const ssize_t n = pwrite(fd, text.data(), text.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        text.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return 0;
}

/* A worker's loop: a chunk in, its result out, until the parent closes
 * its end; placing, each output waits in `held` until the parent says
 * where it goes. Running out of memory ends it as start_worker() says. */
int worker_main(int fd, ChunkSource &source, const ChunkFunction &function, bool placing) {
    std::string chunk, frame;
    ChunkResult result;
    std::deque<std::string> held;
    std::vector<std::string> spare; /* written outputs' buffers */
    for (;;) {
        std::uint64_t head[4] = {0, 0, 0, 0}; /* size, flags, offset, fd */
        const long long got = read_full(fd, head, sizeof head);
        if (got == 0)
            return 0;
        if (got != static_cast<long long>(sizeof head))
            return 1;
        if (head[1] & kPlace) {
            if (!placing || held.empty())
                return 1;
            const int err = write_at(static_cast<int>(head[3]), held.front(), head[2]);
            if (spare.size() < kSpareBuffers)
                spare.push_back(std::move(held.front()));
            held.pop_front();
            encode_placed(err, &frame);
            if (!send_all(fd, frame.data(), frame.size()))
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
        encode_result(result, placing, &frame);
        if (placing && !result.output.empty()) {
            held.push_back(std::move(result.output));
            result.output.clear();
            if (!spare.empty()) {
                result.output.swap(spare.back());
                spare.pop_back();
            }
        }
        if (!send_all(fd, frame.data(), frame.size()))
            return 1;
    }
}

/* A chunk on its way to a worker: the frame's head, then the chunk's
 * own bytes, sent from where the source put them. */
struct Outgoing {
    std::uint64_t head[4] = {0, 0, 0, 0}; /* size, flags, offset, fd */
    std::string bytes;                    /* none for a region */
};

/* The parent's side of one worker. */
struct Lane {
    WorkerProcess process;
    std::deque<Outgoing> out; /* chunks not yet wholly sent */
    std::size_t out_sent = 0; /* bytes of the first of them sent */
    /* bytes received: [0, in_used) holds frames waiting to be delivered
     * (ready), then the start of the next one, from in_parsed on */
    std::string in;
    std::size_t in_used = 0;
    std::size_t in_parsed = 0;
    /* received, oldest first: the first `written` of them are whole
     * (written, when placed), the next up to `placed` have their places */
    std::deque<Frame> ready;
    std::size_t placed = 0;
    std::size_t written = 0;
    std::deque<std::uint64_t> pending; /* chunks sent, oldest first */
    bool write_closed = false;
    bool live = true;

    bool sending() const { return !out.empty(); }
    /* outputs the worker holds or has yet to make */
    std::size_t unwritten() const { return pending.size() + ready.size() - written; }
};

/* Iovecs per sendmsg(): two per chunk, one per place. hand_out() keeps
 * at most kChunksInFlight chunks and kHeldOutputs places out on a lane,
 * so one call can take all of them. */
constexpr std::size_t kSendVectors = 2 * kChunksInFlight + kHeldOutputs;

class Pool {
  public:
    Pool(ChunkSource &source, const ResultSink &sink, const PlacedOutput *placed)
        : source_(source), sink_(sink), placing_(placed != nullptr) {
        if (placed)
            placed_ = *placed;
    }

    /* start_worker() flushes every stream before each fork(). */
    BatchOutcome run(const ChunkFunction &function, int workers) {
        source_.allow_regions();
        lanes_.resize(static_cast<std::size_t>(workers));
        for (int i = 0; i < workers; i++) {
            std::string error;
            Lane &lane = lanes_[static_cast<std::size_t>(i)];
            if (!start_worker(
                    i + 1,
                    [this, &function](int fd) {
                        return worker_main(fd, source_, function, placing_);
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
        if (placing_)
            end_placed_output();
        if (outcome_.write_errno != 0)
            outcome_.stopped = true;
        return outcome_;
    }

  private:
    void loop() {
        std::vector<pollfd> fds;
        std::vector<Lane *> polled;
        for (;;) {
            hand_out();
            place();
            deliver();
            if (outcome_.stopped || next_emit_ >= limit_ ||
                (source_done_ && next_emit_ == next_seq_))
                return;
            fds.clear();
            polled.clear();
            for (Lane &lane : lanes_) {
                if (!lane.live ||
                    (lane.pending.empty() && !lane.sending() && lane.written == lane.placed))
                    continue;
                short events = POLLIN;
                if (lane.sending())
                    events |= POLLOUT;
                fds.push_back({lane.process.fd, events, 0});
                polled.push_back(&lane);
            }
            if (fds.empty())
                return; /* nothing can come any more: a lane failed */
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                fail(*polled.front(),
                     std::string("cannot wait for the workers: ") + std::strerror(errno));
                return;
            }
            for (std::size_t i = 0; i < fds.size(); i++) {
                Lane &lane = *polled[i];
                if (lane.live && (fds[i].revents & POLLOUT))
                    send_some(lane);
                if (lane.live && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    receive(lane);
            }
        }
    }

    /* Whether a lane can take another chunk: few enough out, and, placing,
     * few enough outputs held for their places. */
    bool has_room(const Lane &lane) const {
        return lane.live && lane.pending.size() < kChunksInFlight &&
               (!placing_ || lane.unwritten() < kChunksInFlight + kHeldOutputs);
    }

    /* Whether a lane will be sent nothing more: the input is done, all
     * sent, and, placing, every result it owes is in and placed. */
    bool done_sending(const Lane &lane) const {
        return source_done_ && !lane.sending() &&
               (!placing_ || (lane.pending.empty() && lane.placed == lane.ready.size()));
    }

    void close_if_done(Lane &lane) {
        if (lane.live && !lane.write_closed && done_sending(lane)) {
            shutdown(lane.process.fd, SHUT_WR);
            lane.write_closed = true;
        }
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
                    if (has_room(lane) && (!best || lane.unwritten() < best->unwritten()))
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
            best->pending.push_back(next_seq_++);
            send_some(*best);
        }
        if (source_done_)
            for (Lane &lane : lanes_)
                close_if_done(lane);
    }

    /* Each received output, in input order, gets the offset the outputs
     * before it leave it, and its worker is told to write it there. */
    void place() {
        if (!placing_)
            return;
        while (next_place_ < limit_) {
            Lane *lane = nullptr;
            for (Lane &l : lanes_)
                if (l.placed < l.ready.size() && l.ready[l.placed].seq == next_place_) {
                    lane = &l;
                    break;
                }
            if (!lane)
                return;
            const Frame &f = lane->ready[lane->placed++];
            next_place_++;
            if (f.output_size == 0) {
                /* held by nobody: written as it stands */
                if (lane->written + 1 == lane->placed)
                    lane->written++;
                close_if_done(*lane);
                continue;
            }
            Outgoing &o = lane->out.emplace_back();
            o.head[1] = kPlace;
            o.head[2] = placed_.offset + placed_bytes_;
            o.head[3] = static_cast<std::uint64_t>(placed_.fd);
            placed_bytes_ += f.output_size;
            if (lane->live)
                send_some(*lane);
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
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    fail(lane, "");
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
        close_if_done(lane);
    }

    /* Room for `want` more bytes at the end of the receive buffer, moving
     * what is still needed to its start first when that frees enough. */
    void make_room(Lane &lane, std::size_t want) const {
        const std::size_t first =
            lane.ready.empty() || placing_ ? lane.in_parsed : lane.ready.front().output_at;
        if (first == lane.in_used) {
            lane.in_used = lane.in_parsed = 0;
            for (Frame &f : lane.ready)
                f.output_at = 0;
        } else if (lane.in.size() - lane.in_used < want && first > 0) {
            std::memmove(lane.in.data(), lane.in.data() + first, lane.in_used - first);
            lane.in_used -= first;
            lane.in_parsed -= first;
            for (Frame &f : lane.ready)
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
            if (!lane.pending.empty() || lane.in_used > lane.in_parsed)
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
            const std::size_t body = pos;
            std::uint64_t kind = 0;
            if (!get_u64(in, &pos, &kind) || pos - body > size) {
                fail(lane, "");
                return;
            }
            const std::string_view rest = in.substr(pos, size - (pos - body));
            lane.in_parsed = body + size;
            if (kind == kPlacedFrame) {
                if (!took_placed(lane, rest))
                    return;
                continue;
            }
            Frame frame;
            if (kind != kResultFrame || lane.pending.empty() ||
                !decode_result(rest, pos, placing_, &frame)) {
                fail(lane, "");
                return;
            }
            frame.seq = lane.pending.front();
            lane.pending.pop_front();
            lane.ready.push_back(std::move(frame));
            if (!placing_)
                lane.placed = lane.written = lane.ready.size();
        }
        /* a placed lane may have been waiting only for its last result */
        if (placing_)
            close_if_done(lane);
    }

    /* A worker's word that it wrote the oldest output it held, or why it
     * could not: a failed write stops the batch before that output. False
     * when the lane failed. */
    bool took_placed(Lane &lane, std::string_view body) {
        std::size_t pos = 0;
        std::uint64_t err = 0;
        /* the output it names: the first placed one not yet written, past
         * the empty ones, which were never sent */
        std::size_t at = lane.written;
        while (at < lane.placed && lane.ready[at].output_size == 0)
            at++;
        if (!placing_ || !get_u64(body, &pos, &err) || pos != body.size() || at == lane.placed) {
            fail(lane, "");
            return false;
        }
        if (err != 0) {
            /* the outputs before it still go out; run() says it stopped */
            if (outcome_.write_errno == 0 || lane.ready[at].seq < limit_)
                outcome_.write_errno = static_cast<int>(err);
            limit_ = std::min(limit_, lane.ready[at].seq);
            return true;
        }
        lane.written = at + 1;
        /* empty outputs just after it are written too */
        while (lane.written < lane.placed && lane.ready[lane.written].output_size == 0)
            lane.written++;
        return true;
    }

    /* The lane whose oldest received result is the next to go out, if any. */
    Lane *next_ready() {
        for (Lane &lane : lanes_)
            if (lane.written > 0 && lane.ready.front().seq == next_emit_)
                return &lane;
        return nullptr;
    }

    void deliver() {
        while (!outcome_.stopped && next_emit_ < limit_) {
            Lane *lane = next_ready();
            if (!lane)
                return;
            const Frame &f = lane->ready.front();
            const std::string_view output =
                placing_ ? std::string_view()
                         : std::string_view(lane->in.data() + f.output_at, f.output_size);
            if (!sink_(view_of(output, f.reports, f.units, f.counts), outcome_.units_delivered))
                outcome_.stopped = true;
            outcome_.units_delivered += f.units;
            if (placing_)
                outcome_.bytes_placed += f.output_size;
            lane->ready.pop_front();
            lane->placed--;
            lane->written--;
            next_emit_++;
        }
    }

    /* A worker that fails takes its oldest chunk and everything after it
     * out of the output; the earliest such chunk is the one reported. */
    void fail(Lane &lane, const std::string &reason) {
        if (!lane.live)
            return;
        lane.live = false;
        /* its oldest chunk whose output is not yet whole */
        const std::uint64_t seq = lane.written < lane.ready.size() ? lane.ready[lane.written].seq
                                  : lane.pending.empty()           ? next_seq_
                                                                   : lane.pending.front();
        const std::string how = reason.empty() ? worker_failure(&lane.process) : reason;
        if (seq < limit_ || outcome_.worker_failure.empty()) {
            limit_ = std::min(limit_, seq);
            outcome_.worker_failure = how;
        }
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

    /* The file ends, and its descriptor stands, after the outputs
     * delivered: those of results not delivered, written before the batch
     * stopped, are cut off. */
    void end_placed_output() {
        const std::uint64_t end = placed_.offset + outcome_.bytes_placed;
        if (end < placed_.offset + placed_bytes_ &&
            ftruncate(placed_.fd, static_cast<off_t>(end)) != 0 && outcome_.write_errno == 0)
            outcome_.write_errno = errno;
        if (lseek(placed_.fd, static_cast<off_t>(end), SEEK_SET) < 0 && outcome_.write_errno == 0)
            outcome_.write_errno = errno;
    }

    ChunkSource &source_;
    const ResultSink &sink_;
    const bool placing_;
    PlacedOutput placed_;
    std::uint64_t placed_bytes_ = 0; /* output given places, delivered or not */
    std::uint64_t next_place_ = 0;   /* the next result to place */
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
                       int workers, const PlacedOutput *placed) {
    if (workers > 1)
        return Pool(source, sink, placed).run(function, workers);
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
