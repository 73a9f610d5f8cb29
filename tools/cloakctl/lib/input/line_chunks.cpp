/*
 * line_chunks.cpp - block reads cut after a line feed, long lines cut
 * short.
 */
#include "input/line_chunks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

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

void LineChunkSource::allow_regions() {
    struct stat st;
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    if (at < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    regions_ = true;
    offset_ = static_cast<std::uint64_t>(at);
}

bool LineChunkSource::last_region(FileRegion *region) const {
    if (regions_)
        *region = region_;
    return regions_;
}

int LineChunkSource::next_region() {
    /* the chunk ends after the first line feed from its block's last byte on */
    char window[1 << 12];
    std::uint64_t cut = offset_ + kLineRegionSize - 1;
    for (;;) {
        const ssize_t n = pread(fd_, window, sizeof window, static_cast<off_t>(cut));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0) {
            /* the input ends before the line feed, or before the block */
            struct stat st;
            if (fstat(fd_, &st) != 0)
                return -1;
            cut = std::min(cut, static_cast<std::uint64_t>(st.st_size));
            break;
        }
        if (const void *nl = std::memchr(window, '\n', static_cast<std::size_t>(n))) {
            cut += static_cast<std::uint64_t>(static_cast<const char *>(nl) - window) + 1;
            break;
        }
        cut += static_cast<std::uint64_t>(n);
    }
    if (cut <= offset_) {
        /* the descriptor left where reading the stream would leave it */
        lseek(fd_, static_cast<off_t>(offset_), SEEK_SET);
        return 0;
    }
    region_ = {fd_, offset_, cut - offset_};
    offset_ = cut;
    return 1;
}

bool LineChunkSource::read_region(const FileRegion &region, std::string *chunk) {
    if (block_.empty())
        block_.resize(kLineBlockSize);
    line_len_ = 0;
    for (std::uint64_t done = 0; done < region.size;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(block_.size(), region.size - done));
        const ssize_t n =
            pread(region.fd, block_.data(), want, static_cast<off_t>(region.offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        take(block_.data(), static_cast<std::size_t>(n), chunk);
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

int LineChunkSource::next(std::string *chunk) {
    if (regions_) {
        chunk->clear();
        return next_region();
    }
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
