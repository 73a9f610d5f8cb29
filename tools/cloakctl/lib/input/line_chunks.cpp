/*
 * line_chunks.cpp - block reads cut after a line feed, long lines cut
 * short.
 */
#include "line_chunks.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cloakctl {

/*
 * The bytes go over in long runs, not line by line. While the current
 * line is within the bound, the last line feed in the bytes it may still
 * take ends every line before it within the bound too, so one search back
 * from the end of that window passes all of them; a window without a line
 * feed is a line too long, kept up to the bound and skipped up to its end.
 */
void LineChunkSource::take(const char *p, std::size_t size, std::string *chunk) {
    const char *const end = p + size;
    const char *run = p; /* the bytes from here to p are kept as they stand */
    while (p < end) {
        const std::size_t left = static_cast<std::size_t>(end - p);
        if (line_len_ > max_line_) {
            /* a line past the bound: dropped up to its line feed */
            const char *nl = static_cast<const char *>(std::memchr(p, '\n', left));
            if (!nl) {
                line_len_ += left;
                run = end;
                return;
            }
            line_len_ = 0;
            p = nl + 1;
            run = nl;
            continue;
        }
        const std::size_t room = max_line_ + 1 - line_len_;
        const std::size_t window = left < room ? left : room;
        const char *nl = static_cast<const char *>(memrchr(p, '\n', window));
        if (nl) {
            line_len_ = 0;
            p = nl + 1;
        } else if (window < left) {
            /* max_line + 1 bytes of this line are kept, enough to tell */
            chunk->append(run, static_cast<std::size_t>(p + window - run));
            line_len_ += window;
            p += window;
            run = p;
        } else {
            line_len_ += left;
            p = end;
        }
    }
    chunk->append(run, static_cast<std::size_t>(end - run));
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
