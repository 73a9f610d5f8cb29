/*
 * batch_pool.h - a batch command's input cut into chunks, each turned into
 * output by a function of the caller's, on one process or on N worker
 * processes, with the outputs merged back in input order.
 *
 * A batch command (cloak on standard input, and any other that turns a
 * stream of records into a stream of results) supplies:
 *
 *   - a ChunkSource, which cuts its input into chunks at points where a
 *     chunk can be handled alone (line_chunks.h cuts after a newline), or,
 *     where the input has no such point for too long, into open chunks
 *     that the next chunk continues (redact_chunks.h);
 *   - a ChunkFunction, which turns one chunk into its output bytes and its
 *     reports, and counts the units (lines, records) the chunk held;
 *   - a ResultSink, which receives each chunk's result in input order with
 *     the number of units before it, so that reports name units as the
 *     whole input counts them, and writes them out.
 *
 * With one worker the function runs in the calling process, chunk by
 * chunk. With more, each worker is a fork() of the caller after its setup
 * (worker_process.h), so each has its own copy of the loaded module and
 * its static buffers, and keeps what the function keeps from one chunk to
 * the next: an open chunk and the chunk after it go to the same worker,
 * one after the other. The caller keeps a few chunks in flight per worker,
 * writing chunks and reading results in one poll() loop, so neither side
 * can block the other however large a chunk or a result is. At most
 * kChunksInFlight chunks per worker are out at once, and a worker whose
 * results wait for a slower one's gets no more than kResultsHeld ahead,
 * so memory stays bounded by that many chunks and results, and
 * kSharedOutput bytes a worker.
 *
 * A source that reads a regular file may let the workers read their
 * chunks of it themselves: it then cuts the file (finds where each chunk
 * ends) and gives each chunk as a region, an offset and a size, which is
 * all that goes over the socket; the worker reads the region (a pread of
 * the file, open on the same descriptor in every worker) and the parent's
 * part is the cutting and the writing of the results. A pipe is read once,
 * by the parent, and its chunks' bytes are sent as they are.
 *
 * A worker hands its results' output bytes back through memory it shares
 * with the parent (kSharedOutput bytes a worker, used as a ring), so that
 * the parent writes them straight from there: its part is the cutting,
 * the writing and a few words per chunk, not a copy of every byte out of
 * a socket. The parent says when an output is written, and the worker
 * then reuses its room. An output that finds no room goes over the
 * socket.
 *
 * Or the workers write their outputs to standard output themselves, in
 * input order (OutputWriter::Workers, output_turn.h), each published in
 * the memory they all share, so that neither the parent nor a worker
 * busy with its next chunk holds the output back; the sink then sees
 * each result once its output is written, with the output empty. A
 * failed write stops the batch with its errno in the outcome.
 *
 * A worker that dies, or ends with a status other than 0, stops the batch:
 * the results before its chunk are delivered, nothing after them, and the
 * outcome names the worker and how it ended. The function must not write
 * to standard output or standard error itself: in a worker that would
 * interleave with the caller's output.
 */
#ifndef CLOAKCTL_BATCH_POOL_H
#define CLOAKCTL_BATCH_POOL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cloakctl {

/* Chunks handed to each worker before its first result must come back. */
constexpr std::size_t kChunksInFlight = 2;
/* Results a worker may have returned that wait for an earlier chunk's
 * before it is given more. Four held back the searches, whose ranges
 * differ in cost, by some 3%; their results are small, and the others'
 * outputs wait mostly in the worker's shared memory. */
constexpr std::size_t kResultsHeld = 16;
/* Memory each worker shares with the parent for its outputs: room for
 * several results of the largest chunks the commands cut. */
constexpr std::size_t kSharedOutput = 2 << 20;

/* One report about one unit of a chunk. */
struct BatchReport {
    std::uint64_t unit; /* 0-based, counted from the start of the chunk */
    std::string message;
};

struct ChunkResult {
    std::string output;
    std::vector<BatchReport> reports;  /* in unit order */
    std::uint64_t units = 0;           /* units the chunk held */
    std::vector<std::uint64_t> counts; /* the command's own tallies, summed by its sink */
};

/* A result as the sink sees it: its bytes may live in a receive buffer or
 * in a worker's shared memory, valid only for the call. */
struct ResultView {
    std::string_view output;
    std::span<const BatchReport> reports;
    std::uint64_t units = 0;
    std::span<const std::uint64_t> counts;
};

/* Turns the bytes of one chunk into *result, which starts empty. An open
 * chunk ends where the input cannot be cut: the function keeps what it
 * needs to carry on with the next chunk, which comes to the same call
 * site (the same process) right after it. */
using ChunkFunction = std::function<void(std::string_view chunk, bool open, ChunkResult *result)>;

/* Receives each result in input order; first_unit is the number of units
 * of all the chunks before it. False stops the batch (output failed). */
using ResultSink = std::function<bool(const ResultView &result, std::uint64_t first_unit)>;

/* Bytes [offset, offset + size) of the regular file open on fd. */
struct FileRegion {
    int fd = -1;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

/* The input, cut into chunks the ChunkFunction can handle one at a time. */
class ChunkSource {
  public:
    virtual ~ChunkSource() = default;
    /* 1 with the next chunk in *chunk (never empty, unless the chunk is a
     * region: see allow_regions), 0 at the end of the input, -1 when the
     * input cannot be read, with errno set. */
    virtual int next(std::string *chunk) = 0;
    /* Whether the chunk next() gave last is open (see ChunkFunction). The
     * last chunk of the input is never open. */
    virtual bool last_open() const { return false; }

    /* Called once before the first next() when the chunks go to worker
     * processes, each started after the call: from then on next() may
     * give a chunk of a regular file that is open now (and so in every
     * worker) as a region, with *chunk left empty. */
    virtual void allow_regions() {}
    /* Whether the chunk next() gave last is the region *region. */
    virtual bool last_region(FileRegion *) const { return false; }
    /* In the worker: the bytes of a region, as the ChunkFunction is to
     * see them (by default as they are), in *chunk. False when they cannot
     * be read whole (the file failed, or shrank). */
    virtual bool read_region(const FileRegion &region, std::string *chunk);
};

/* Who writes the outputs to standard output. */
enum class OutputWriter {
    Sink,    /* the sink, in the parent */
    Workers, /* the workers, in input order; the sink sees them empty */
};

struct BatchOutcome {
    bool read_failed = false; /* the source returned -1 */
    int read_errno = 0;
    bool stopped = false; /* the sink returned false, or a worker's write failed */
    int write_errno = 0;  /* that write's errno (OutputWriter::Workers) */
    /* a worker died while writing: after the units delivered the output
     * may hold part of the next chunk's */
    bool output_cut = false;
    std::string worker_failure; /* how a worker failed; empty when none did */
    std::uint64_t units_delivered = 0;
};

/*
 * Runs the whole batch with `workers` processes (1: in this process) and
 * returns how it ended. Standard output is flushed before any worker is
 * started, so nothing buffered is written twice.
 */
BatchOutcome run_batch(ChunkSource &source, const ChunkFunction &function, const ResultSink &sink,
                       int workers, OutputWriter writer = OutputWriter::Sink);

/* pread()s the whole of region into *chunk; false when it cannot, or
 * when the file ends before it does. */
bool read_file_region(const FileRegion &region, std::string *chunk);

/* For an outcome whose worker_failure is set: "cloakctl: COMMAND: how it
 * failed; the output ends WHERE" on standard error, where saying where
 * ("after line 12"); returns EXIT_WORKER_FAILED. */
int report_worker_failure(const char *command, const BatchOutcome &outcome,
                          const std::string &where);

} // namespace cloakctl

#endif /* CLOAKCTL_BATCH_POOL_H */
