/*
 * batch_pool.cpp - chunks in, results out in input order, on this process
 * or on worker processes.
 *
 * Frames on a worker's socket, in the host's byte order (both ends are the
 * same program on the same machine):
 *
 *   to the worker:    u64 size, u64 1 when the chunk is open else 0,
 *                     the chunk's bytes
 *   to the parent:    u64 size of the rest, u64 units, u64 output size,
 *                     the output, u64 report count, then per report:
 *                     u64 unit, u64 message size, the message; u64 count
 *                     of tallies, the tallies
 *
 * The parent writes with MSG_DONTWAIT and reads what poll() says is there,
 * so a worker blocked writing a large result never waits on a parent
 * blocked writing the next chunk. A worker's end blocks: it does one thing
 * at a time.
 */
#include "batch_pool.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <new>

#include "worker_process.h"

namespace cloakctl {
namespace {

constexpr std::size_t kReadSize = 1 << 18;
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

/* Worker status when a chunk cannot be handled for want of memory. */
constexpr int kWorkerOutOfMemory = 3;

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

bool get_bytes(std::string_view data, std::size_t *pos, std::uint64_t n, std::string *out) {
    if (data.size() - *pos < n)
        return false;
    out->assign(data.data() + *pos, n);
    *pos += n;
    return true;
}

void encode_result(const ChunkResult &r, std::string *frame) {
    frame->clear();
    put_u64(frame, 0); /* the size, filled in last */
    put_u64(frame, r.units);
    put_u64(frame, r.output.size());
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

/* The body of a result frame, its size already taken off. */
bool decode_result(std::string_view body, ChunkResult *r) {
    std::size_t pos = 0;
    std::uint64_t output_size = 0, count = 0;
    if (!get_u64(body, &pos, &r->units) || !get_u64(body, &pos, &output_size) ||
        !get_bytes(body, &pos, output_size, &r->output) || !get_u64(body, &pos, &count))
        return false;
    for (std::uint64_t i = 0; i < count; i++) {
        BatchReport report;
        std::uint64_t size = 0;
        if (!get_u64(body, &pos, &report.unit) || !get_u64(body, &pos, &size) ||
            !get_bytes(body, &pos, size, &report.message))
            return false;
        r->reports.push_back(std::move(report));
    }
    if (!get_u64(body, &pos, &count) || count > (body.size() - pos) / sizeof count)
        return false;
    r->counts.resize(count);
    for (std::uint64_t &tally : r->counts)
        get_u64(body, &pos, &tally);
    return pos == body.size();
}

/* A worker's loop: a chunk in, its result out, until the parent closes
 * its end. */
int worker_main(int fd, const ChunkFunction &function) {
    try {
        std::string chunk, frame;
        ChunkResult result;
        for (;;) {
            std::uint64_t head[2] = {0, 0}; /* size, open */
            const long long got = read_full(fd, head, sizeof head);
            if (got == 0)
                return 0;
            if (got != static_cast<long long>(sizeof head))
                return 1;
            const std::uint64_t size = head[0];
            chunk.resize(size);
            if (read_full(fd, chunk.data(), size) != static_cast<long long>(size))
                return 1;
            result.output.clear();
            result.reports.clear();
            result.units = 0;
            result.counts.clear();
            function(chunk, head[1] != 0, &result);
            encode_result(result, &frame);
            if (!send_all(fd, frame.data(), frame.size()))
                return 1;
        }
    } catch (const std::bad_alloc &) {
        return kWorkerOutOfMemory;
    }
}

/* The parent's side of one worker. */
struct Lane {
    WorkerProcess process;
    std::string out; /* framed chunks not yet sent */
    std::size_t out_sent = 0;
    std::string in; /* bytes received and not yet taken as results */
    std::size_t in_taken = 0;
    std::deque<std::uint64_t> pending; /* chunks sent, oldest first */
    bool write_closed = false;
    bool live = true;
};

class Pool {
  public:
    Pool(ChunkSource &source, const ResultSink &sink) : source_(source), sink_(sink) {}

    BatchOutcome run(const ChunkFunction &function, int workers) {
        std::fflush(nullptr);
        lanes_.resize(static_cast<std::size_t>(workers));
        for (int i = 0; i < workers; i++) {
            std::string error;
            Lane &lane = lanes_[static_cast<std::size_t>(i)];
            if (!start_worker(
                    i + 1, [&function](int fd) { return worker_main(fd, function); }, &lane.process,
                    &error)) {
                lane.live = false;
                outcome_.worker_failure = error;
                limit_ = 0;
                break;
            }
        }
        loop();
        finish();
        return outcome_;
    }

  private:
    void loop() {
        std::vector<char> buf(kReadSize);
        for (;;) {
            hand_out();
            deliver();
            if (stopped_ || next_emit_ >= limit_ || (source_done_ && next_emit_ == next_seq_))
                return;
            std::vector<pollfd> fds;
            std::vector<Lane *> polled;
            for (Lane &lane : lanes_) {
                if (!lane.live || (lane.pending.empty() && lane.out_sent == lane.out.size()))
                    continue;
                short events = POLLIN;
                if (lane.out_sent < lane.out.size())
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
                    receive(lane, buf.data(), buf.size());
            }
        }
    }

    /* New chunks go to the live worker with the fewest out, while the
     * input lasts and no worker has failed. */
    void hand_out() {
        while (!source_done_ && limit_ == kNoLimit) {
            Lane *best = nullptr;
            if (tied_) {
                /* the chunk continues an open one: only its worker can take it */
                if (tied_->live && tied_->pending.size() < kChunksInFlight)
                    best = tied_;
            } else {
                for (Lane &lane : lanes_)
                    if (lane.live && lane.pending.size() < kChunksInFlight &&
                        (!best || lane.pending.size() < best->pending.size()))
                        best = &lane;
            }
            if (!best)
                break;
            const int got = source_.next(&chunk_);
            if (got <= 0) {
                source_done_ = true;
                if (got < 0) {
                    outcome_.read_failed = true;
                    outcome_.read_errno = errno;
                }
                break;
            }
            if (best->out_sent == best->out.size()) {
                best->out.clear();
                best->out_sent = 0;
            }
            const bool open = source_.last_open();
            tied_ = open ? best : nullptr;
            put_u64(&best->out, chunk_.size());
            put_u64(&best->out, open ? 1 : 0);
            best->out.append(chunk_);
            best->pending.push_back(next_seq_++);
            send_some(*best);
        }
        if (source_done_)
            for (Lane &lane : lanes_)
                if (lane.live && !lane.write_closed && lane.out_sent == lane.out.size()) {
                    shutdown(lane.process.fd, SHUT_WR);
                    lane.write_closed = true;
                }
    }

    void send_some(Lane &lane) {
        while (lane.out_sent < lane.out.size()) {
            const ssize_t n = send(lane.process.fd, lane.out.data() + lane.out_sent,
                                   lane.out.size() - lane.out_sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    fail(lane, "");
                return;
            }
            lane.out_sent += static_cast<std::size_t>(n);
        }
        if (source_done_ && !lane.write_closed) {
            shutdown(lane.process.fd, SHUT_WR);
            lane.write_closed = true;
        }
    }

    void receive(Lane &lane, char *buf, std::size_t size) {
        const ssize_t n = recv(lane.process.fd, buf, size, MSG_DONTWAIT);
        if (n < 0) {
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
                fail(lane, "");
            return;
        }
        if (n == 0) {
            if (!lane.pending.empty() || lane.in.size() > lane.in_taken)
                fail(lane, "");
            return;
        }
        lane.in.append(buf, static_cast<std::size_t>(n));
        take_results(lane);
    }

    void take_results(Lane &lane) {
        for (;;) {
            const std::string_view in(lane.in);
            std::size_t pos = lane.in_taken;
            std::uint64_t size = 0;
            if (!get_u64(in, &pos, &size) || in.size() - pos < size)
                break;
            ChunkResult result;
            if (lane.pending.empty() || !decode_result(in.substr(pos, size), &result)) {
                fail(lane, "");
                return;
            }
            lane.in_taken = pos + size;
            done_.emplace(lane.pending.front(), std::move(result));
            lane.pending.pop_front();
        }
        if (lane.in_taken > lane.in.size() / 2) {
            lane.in.erase(0, lane.in_taken);
            lane.in_taken = 0;
        }
    }

    void deliver() {
        while (!stopped_ && next_emit_ < limit_) {
            const auto it = done_.find(next_emit_);
            if (it == done_.end())
                return;
            if (!sink_(it->second, outcome_.units_delivered))
                stopped_ = outcome_.stopped = true;
            outcome_.units_delivered += it->second.units;
            done_.erase(it);
            next_emit_++;
        }
    }

    /* A worker that fails takes its oldest chunk and everything after it
     * out of the output; the earliest such chunk is the one reported. */
    void fail(Lane &lane, const std::string &reason) {
        if (!lane.live)
            return;
        lane.live = false;
        const std::uint64_t seq = lane.pending.empty() ? next_seq_ : lane.pending.front();
        std::string how = reason;
        if (how.empty()) {
            how = wait_worker(&lane.process);
            if (how.empty())
                how = "worker " + std::to_string(lane.process.number) +
                      " ended before it returned its results";
        }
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
            if (!how.empty() && finished && !stopped_ && outcome_.worker_failure.empty() &&
                !outcome_.read_failed)
                outcome_.worker_failure = how;
        }
    }

    ChunkSource &source_;
    const ResultSink &sink_;
    std::vector<Lane> lanes_;
    Lane *tied_ = nullptr; /* the worker of an open chunk, which takes the next one */
    std::map<std::uint64_t, ChunkResult> done_; /* results waiting for an earlier one */
    std::string chunk_;
    std::uint64_t next_seq_ = 0;  /* the next chunk's number */
    std::uint64_t next_emit_ = 0; /* the next result to deliver */
    std::uint64_t limit_ = kNoLimit;
    bool source_done_ = false;
    bool stopped_ = false;
    BatchOutcome outcome_;
};

} // namespace

BatchOutcome run_batch(ChunkSource &source, const ChunkFunction &function, const ResultSink &sink,
                       int workers) {
    if (workers > 1)
        return Pool(source, sink).run(function, workers);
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
        result.output.clear();
        result.reports.clear();
        result.units = 0;
        result.counts.clear();
        function(chunk, source.last_open(), &result);
        const bool go_on = sink(result, outcome.units_delivered);
        outcome.units_delivered += result.units;
        if (!go_on) {
            outcome.stopped = true;
            return outcome;
        }
    }
}

} // namespace cloakctl
