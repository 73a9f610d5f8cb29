/*
 * search_split.cpp - the shares of a search, their workers, and the
 * records a worker sends back.
 *
 * A worker sends fixed-size records: its matches, a progress count after
 * every chunk of candidates, and a last record saying that it went
 * through its whole share. A worker that ends without that last record
 * left a gap, and the search fails naming how it ended.
 */
#include "search_split.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "progress_meter.h"
#include "worker_process.h"

namespace cloakctl {
namespace {

/* Candidates between two progress records. */
constexpr std::uint64_t kChunk = 4096;

/* Milliseconds the parent waits for records before it redraws progress. */
constexpr int kPollMillis = 200;

enum RecordKind : std::uint32_t { kMatch = 1, kProgress = 2, kDone = 3 };

/* Parent and workers are one program, so the record goes over the socket
 * as it is in memory. */
struct Record {
    std::uint64_t index; /* kMatch: the candidate; kProgress, kDone: candidates done */
    std::uint32_t value; /* kMatch: its component */
    std::uint32_t kind;
};
static_assert(sizeof(Record) == 16, "records are sent as they are laid out");

int search_share(int fd, const SearchSpace &space, std::uint64_t begin, std::uint64_t end) {
    std::vector<Record> out;
    out.reserve(64);
    std::uint64_t i = begin;
    while (i < end) {
        const std::uint64_t stop = std::min(end, i + kChunk);
        for (; i < stop; i++) {
            std::uint32_t value;
            if (space.probe(i, &value))
                out.push_back({i, value, kMatch});
        }
        out.push_back({i - begin, 0, i == end ? kDone : kProgress});
        if (!send_all(fd, out.data(), out.size() * sizeof(Record)))
            return 1;
        out.clear();
    }
    if (begin == end) {
        const Record done{0, 0, kDone};
        if (!send_all(fd, &done, sizeof done))
            return 1;
    }
    return 0;
}

struct Share {
    WorkerProcess worker;
    std::uint64_t size = 0;
    std::uint64_t done = 0;
    bool finished = false; /* its kDone record came */
    bool open = true;      /* its socket has more to read */
    std::string partial;   /* bytes of a record not yet complete */
    std::string read_error;
    std::vector<SearchMatch> matches;
};

void take_records(Share &share, const char *data, std::size_t size) {
    share.partial.append(data, size);
    const std::size_t whole = share.partial.size() / sizeof(Record);
    for (std::size_t k = 0; k < whole; k++) {
        Record r;
        std::memcpy(&r, share.partial.data() + k * sizeof(Record), sizeof r);
        if (r.kind == kMatch) {
            share.matches.push_back({r.index, r.value});
        } else {
            share.done = r.index;
            share.finished = share.finished || r.kind == kDone;
        }
    }
    share.partial.erase(0, whole * sizeof(Record));
}

void read_from(Share &share) {
    char buf[1 << 14];
    const ssize_t n = read(share.worker.fd, buf, sizeof buf);
    if (n > 0) {
        take_records(share, buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
        if (n < 0)
            share.read_error = std::strerror(errno);
        share.open = false;
    }
}

bool search_here(const SearchSpace &space, ProgressMeter &meter,
                 std::vector<SearchMatch> *matches) {
    for (std::uint64_t i = 0; i < space.size; i++) {
        std::uint32_t value;
        if (space.probe(i, &value))
            matches->push_back({i, value});
        if ((i + 1) % kChunk == 0)
            meter.update(i + 1);
    }
    meter.update(space.size);
    return true;
}

bool search_on_workers(const SearchSpace &space, int count, ProgressMeter &meter,
                       std::vector<SearchMatch> *matches, std::string *error) {
    std::vector<Share> shares(static_cast<std::size_t>(count));
    std::string failures;
    int started = 0;
    for (int k = 0; k < count; k++) {
        const std::uint64_t begin = space.size * static_cast<std::uint64_t>(k) / count;
        const std::uint64_t end = space.size * static_cast<std::uint64_t>(k + 1) / count;
        Share &share = shares[static_cast<std::size_t>(k)];
        share.size = end - begin;
        std::string why;
        if (!start_worker(
                k + 1, [&space, begin, end](int fd) { return search_share(fd, space, begin, end); },
                &share.worker, &why)) {
            failures = why;
            share.open = false;
            break;
        }
        started++;
    }

    std::vector<pollfd> fds;
    std::vector<Share *> polled;
    for (;;) {
        fds.clear();
        polled.clear();
        for (Share &share : shares)
            if (share.open && share.worker.fd >= 0) {
                fds.push_back({share.worker.fd, POLLIN, 0});
                polled.push_back(&share);
            }
        if (fds.empty() || !failures.empty())
            break;
        const int ready = poll(fds.data(), fds.size(), kPollMillis);
        if (ready < 0 && errno != EINTR) {
            failures = std::string("cannot wait for the workers: ") + std::strerror(errno);
            break;
        }
        for (std::size_t k = 0; ready > 0 && k < fds.size(); k++)
            if (fds[k].revents != 0)
                read_from(*polled[k]);
        std::uint64_t done = 0;
        for (const Share &share : shares)
            done += share.done;
        meter.update(done);
    }

    /* Every worker started is waited for, whatever happened, and each one
     * that did not go through its share is named. */
    for (int k = 0; k < started; k++) {
        Share &share = shares[static_cast<std::size_t>(k)];
        const std::string name = "worker " + std::to_string(share.worker.number) + " (pid " +
                                 std::to_string(share.worker.pid) + ")";
        const std::string ending = wait_worker(&share.worker);
        std::string failure;
        if (!ending.empty())
            failure = ending;
        else if (!share.read_error.empty())
            failure = "cannot read from " + name + ": " + share.read_error;
        else if (!share.finished || share.done != share.size || !share.partial.empty())
            failure = name + " ended before the end of its share";
        if (!failure.empty())
            failures += (failures.empty() ? "" : "; ") + failure;
    }
    if (!failures.empty()) {
        *error = "the search of " + space.what + " failed: " + failures;
        return false;
    }
    for (Share &share : shares)
        matches->insert(matches->end(), share.matches.begin(), share.matches.end());
    return true;
}

} // namespace

bool run_search(const SearchSpace &space, int workers, std::vector<SearchMatch> *matches,
                std::string *error) {
    matches->clear();
    const std::uint64_t useful = std::max<std::uint64_t>(1, space.size / kMinShare);
    const int count = static_cast<int>(std::min<std::uint64_t>(std::max(workers, 1), useful));
    ProgressMeter meter(space.what, space.size, stderr, ProgressMeter::stderr_is_terminal());
    const bool ok = count == 1 ? search_here(space, meter, matches)
                               : search_on_workers(space, count, meter, matches, error);
    if (!ok)
        matches->clear();
    return ok;
}

} // namespace cloakctl
