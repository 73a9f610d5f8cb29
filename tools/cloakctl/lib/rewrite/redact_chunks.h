/*
 * redact_chunks.h - the input of `cloakctl redact` (its FILEs in order, or
 * standard input) read in blocks and cut into chunks a redactor can take
 * on its own (batch_pool.h, redactor.h).
 *
 * Each input is a stream of its own: a chunk never holds bytes of two, and
 * the last chunk of each ends the stream. Within an input, a chunk ends
 * just after the last safe cut byte (is_cut_byte: a line feed) of what
 * has been read, and the bytes after it wait for the next read. In
 * ordinary text that is a line or so before the end of each block.
 *
 * Some input has no safe cut byte for a long stretch (a line longer than
 * a block: a long base64 text, a dump without line feeds).
 * There no cut is made at all: once kRedactBlockSize bytes are waiting
 * without one, they go out, but the last byte, as an open chunk, and
 * the next chunk carries on from it in the same redactor (ChunkFunction),
 * whose held bytes are then settled as the whole stream would settle
 * them. So the output is the whole stream's whatever the input, and a
 * chunk is never longer than two blocks, so memory stays bounded.
 *
 * When the chunks go to workers (allow_regions), an input that is a
 * regular file is not read by the source at all but cut: it reads back
 * from each block's end to the last safe cut byte, and hands the region
 * before it to a worker, which reads it itself; a block without one goes
 * out open, as above.
 *
 * The caller learns which input each chunk came from and where the
 * inputs that could not be read fall among the chunks, so that it reports
 * them in input order.
 */
#ifndef CLOAKCTL_REDACT_CHUNKS_H
#define CLOAKCTL_REDACT_CHUNKS_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "workers/batch_pool.h"

namespace cloakctl {

/* How much one read asks for, and how many bytes without a safe cut byte
 * wait before they go out as an open chunk (at least 2, so that an open
 * chunk is never empty). */
constexpr std::size_t kRedactBlockSize = 1 << 17;

struct RedactInput {
    std::string name; /* as reports show it */
    const char *path; /* null: fd, already open, which is not closed */
    int fd;
};

/* An input that could not be read (opened, or read to its end). */
struct InputFailure {
    std::uint64_t before_chunk; /* how many chunks came before it */
    std::string message;        /* "cannot read NAME: REASON" */
};

class RedactChunkSource : public ChunkSource {
  public:
    explicit RedactChunkSource(std::vector<RedactInput> inputs,
                               std::size_t block = kRedactBlockSize)
        : inputs_(std::move(inputs)), block_(block < 2 ? 2 : block) {}
    ~RedactChunkSource() override;
    RedactChunkSource(const RedactChunkSource &) = delete;
    RedactChunkSource &operator=(const RedactChunkSource &) = delete;

    /* Never -1: a read failure ends its input, and is in failures(). */
    int next(std::string *chunk) override;
    bool last_open() const override { return open_; }
    void allow_regions() override;
    bool last_region(FileRegion *region) const override;

    const std::vector<RedactInput> &inputs() const { return inputs_; }

    /* The input of each chunk given, oldest first; the caller takes them
     * off as it handles the chunks, so this stays as short as the chunks
     * in flight. */
    std::deque<std::size_t> &chunk_inputs() { return chunk_inputs_; }

    /* The inputs that could not be read, in input order; the caller takes
     * them off as it reports them. */
    std::deque<InputFailure> &failures() { return failures_; }

  private:
    bool open_next();
    void close_current();
    void fail_current(int error);
    int give(std::string *chunk, std::size_t size, bool open);
    /* 1 with the next region of the current input, 0 at its end. */
    int next_region();

    std::vector<RedactInput> inputs_;
    std::size_t block_;
    std::size_t next_input_ = 0; /* the next input to open */
    std::size_t current_ = 0;    /* the input being read, while fd_ >= 0 */
    int fd_ = -1;
    std::string pending_; /* read and not yet given: no safe cut byte in it */
    bool open_ = false;
    std::uint64_t given_ = 0;
    std::deque<std::size_t> chunk_inputs_;
    std::deque<InputFailure> failures_;
    /* regions: each input's descriptor opened before the workers started
     * (-1 when it is not a regular file), or the errno of that open */
    bool regions_ = false;
    std::vector<int> early_fd_, early_errno_;
    bool region_input_ = false; /* the current input is cut into regions */
    std::uint64_t offset_ = 0;  /* where its next region starts */
    FileRegion region_;         /* the last region given, while region_given_ */
    bool region_given_ = false;
};

} // namespace cloakctl

#endif /* CLOAKCTL_REDACT_CHUNKS_H */
