/*
 * line_chunks.cpp - block reads cut after a line feed, long lines cut
 * short.
 */
#include "line_chunks.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cloakctl {

void LineChunkSource::take(const char *p, std::size_t size, std::string *chunk) {
    const char *end = p + size;
    while (p < end) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', end - p));
        const std::size_t piece = static_cast<std::size_t>((nl ? nl : end) - p);
        /* what is kept of this line: up to max_line + 1 bytes in all */
        const std::size_t room = line_len_ <= max_line_ ? max_line_ + 1 - line_len_ : 0;
        chunk->append(p, piece < room ? piece : room);
        line_len_ += piece;
        if (!nl)
            return;
        chunk->push_back('\n');
        line_len_ = 0;
        p = nl + 1;
    }
}

int LineChunkSource::next(std::string *chunk) {
    chunk->swap(carry_);
    carry_.clear();
    if (block_.empty())
        block_.resize(kLineBlockSize);
    while (!eof_ && !error_) {
        const ssize_t n = read(fd_, block_.data(), block_.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error_ = errno;
            break;
        }
        if (n == 0) {
            eof_ = true;
            break;
        }
        take(block_.data(), static_cast<std::size_t>(n), chunk);
        if (!chunk->empty() && std::memchr(block_.data(), '\n', static_cast<std::size_t>(n)))
            break;
    }
    /* the unfinished last line waits for its end, unless the input ended */
    if (!eof_ && !error_) {
        const std::size_t last_nl = chunk->rfind('\n');
        const std::size_t keep = last_nl == std::string::npos ? 0 : last_nl + 1;
        carry_.assign(*chunk, keep, std::string::npos);
        chunk->resize(keep);
    }
    if (error_) {
        /* whole lines before the failure go out first; a partial one is lost
         * with the failure that cut it */
        const std::size_t last_nl = chunk->rfind('\n');
        chunk->resize(last_nl == std::string::npos ? 0 : last_nl + 1);
    }
    if (!chunk->empty())
        return 1;
    if (error_) {
        errno = error_;
        return -1;
    }
    return 0;
}

} // namespace cloakctl
