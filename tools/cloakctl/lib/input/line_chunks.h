/*
 * line_chunks.h - a stream of lines read in large blocks and cut into
 * chunks after a line feed, for a batch command (batch_pool.h).
 *
 * Lines are bounded: a line longer than max_line bytes (its line feed not
 * counted) is kept only as its first max_line + 1 bytes, enough to tell
 * that it is too long, and the rest of it is skipped up to its line feed
 * without being stored. Memory therefore stays within one block and one
 * bounded line however long the input, or any line of it, is (/dev/zero
 * as input is one endless line, read and dropped at the speed of the
 * reads).
 *
 * A chunk holds whole lines, each ending in a line feed, except that the
 * last line of the input may lack one. A read returns as soon as it has
 * at least one whole line, so lines typed at a terminal are answered as
 * they are typed.
 *
 * When the stream is a regular file and the chunks go to workers
 * (allow_regions), the source only finds where each chunk ends, the
 * first line feed at or after a block's last byte, and each worker reads
 * its chunk's lines itself (read_region), long lines cut short as above.
 */
#ifndef CLOAKCTL_LINE_CHUNKS_H
#define CLOAKCTL_LINE_CHUNKS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "workers/batch_pool.h"

namespace cloakctl {

/* How much one read asks for. */
constexpr std::size_t kLineBlockSize = 1 << 17;
/* How much of a regular file a worker's chunk takes: smaller than a
 * read, since a chunk of lines costs far more to cloak than to read, and
 * the last chunks of a batch keep every worker but theirs waiting. */
constexpr std::size_t kLineRegionSize = 1 << 15;

class LineChunkSource : public ChunkSource {
  public:
    LineChunkSource(int fd, std::size_t max_line) : fd_(fd), max_line_(max_line) {}

    int next(std::string *chunk) override;
    void allow_regions() override;
    bool last_region(FileRegion *region) const override;
    bool read_region(const FileRegion &region, std::string *chunk) override;

  private:
    int next_region();

    /* Adds bytes to *chunk line by line, cutting lines past the bound. */
    void take(const char *data, std::size_t size, std::string *chunk);

    int fd_;
    std::size_t max_line_;
    std::vector<char> block_;  /* what one read fills */
    std::string carry_;        /* an unfinished last line, for the next chunk */
    std::size_t line_len_ = 0; /* bytes of the current line seen so far */
    bool eof_ = false;
    int error_ = 0; /* a read failure, reported once the lines before it are out */
    bool regions_ = false;
    std::uint64_t offset_ = 0; /* regions: where the next one starts */
    FileRegion region_;        /* the last one given */
};

} // namespace cloakctl

#endif /* CLOAKCTL_LINE_CHUNKS_H */
