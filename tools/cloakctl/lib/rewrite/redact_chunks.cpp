/*
 * redact_chunks.cpp - blocks read, cut after their last safe cut byte, a
 * long stretch without one handed on open.
 */
#include "rewrite/redact_chunks.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstring>

#include "rewrite/address_scanner.h"

namespace cloakctl {

RedactChunkSource::~RedactChunkSource() {
    close_current();
    for (const int fd : early_fd_)
        if (fd >= 0)
            close(fd);
}

namespace {

/* Bytes of a block's end read back at a time in search of a cut byte. */
constexpr std::size_t kCutWindow = 4096;

/* FILEs opened before the workers start, at most, and never more than a
 * quarter of the descriptors this process may have: the rest are read by
 * this process when their turn comes, so that a long list of FILEs leaves
 * descriptors for the workers' sockets. */
constexpr std::size_t kMostEarlyOpens = 256;

std::size_t most_early_opens() {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur == RLIM_INFINITY)
        return kMostEarlyOpens;
    return std::min<std::size_t>(kMostEarlyOpens, static_cast<std::size_t>(limit.rlim_cur / 4));
}

bool is_regular(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

void RedactChunkSource::allow_regions() {
    regions_ = true;
    early_fd_.assign(inputs_.size(), -1);
    early_errno_.assign(inputs_.size(), 0);
    const std::size_t most = most_early_opens();
    std::size_t opened = 0;
    for (std::size_t i = 0; i < inputs_.size() && opened < most; i++) {
        const RedactInput &input = inputs_[i];
        if (!input.path)
            continue;
        /* only regular files: opening a FIFO would wait for its writer */
        struct stat st;
        if (stat(input.path, &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        early_fd_[i] = open(input.path, O_RDONLY | O_CLOEXEC);
        if (early_fd_[i] >= 0) {
            opened++;
        } else if (errno == EMFILE || errno == ENFILE) {
            break; /* this one and the rest are opened in their turn */
        } else {
            early_errno_[i] = errno;
        }
    }
}

bool RedactChunkSource::last_region(FileRegion *region) const {
    if (region_given_)
        *region = region_;
    return region_given_;
}

bool RedactChunkSource::open_next() {
    while (next_input_ < inputs_.size()) {
        current_ = next_input_++;
        const RedactInput &input = inputs_[current_];
        const bool early = regions_ && (early_fd_[current_] >= 0 || early_errno_[current_] != 0);
        if (early && early_errno_[current_] != 0) {
            failures_.push_back({given_, "cannot read " + input.name + ": " +
                                             std::strerror(early_errno_[current_])});
            continue;
        }
        if (!input.path) {
            fd_ = input.fd;
        } else if (early) {
            fd_ = early_fd_[current_];
            early_fd_[current_] = -1; /* close_current() closes it now */
        } else {
            fd_ = open(input.path, O_RDONLY | O_CLOEXEC);
        }
        if (fd_ >= 0) {
            /* a regular file open before the workers started: cut, not read */
            region_input_ = regions_ && (early || !input.path) && is_regular(fd_);
            if (region_input_) {
                const off_t at = lseek(fd_, 0, SEEK_CUR);
                region_input_ = at >= 0;
                offset_ = at >= 0 ? static_cast<std::uint64_t>(at) : 0;
            }
            return true;
        }
        failures_.push_back({given_, "cannot read " + input.name + ": " + std::strerror(errno)});
    }
    return false;
}

void RedactChunkSource::close_current() {
    if (fd_ >= 0 && region_input_ && !inputs_[current_].path)
        lseek(fd_, static_cast<off_t>(offset_), SEEK_SET); /* where reading it would leave it */
    if (fd_ >= 0 && inputs_[current_].path)
        close(fd_);
    fd_ = -1;
    region_input_ = false;
}

int RedactChunkSource::next_region() {
    struct stat st;
    if (fstat(fd_, &st) != 0) {
        fail_current(errno);
        return 0;
    }
    const std::uint64_t end = static_cast<std::uint64_t>(st.st_size);
    if (offset_ >= end) {
        close_current();
        return 0;
    }
    std::uint64_t cut = end;
    bool open = false;
    if (end - offset_ > block_) {
        /* the last cut byte of the block, read back from its end */
        char window[kCutWindow];
        const std::uint64_t block_end = offset_ + block_;
        cut = 0;
        for (std::uint64_t hi = block_end; hi > offset_ && cut == 0;) {
            const std::uint64_t lo =
                std::max(offset_, hi - std::min<std::uint64_t>(hi, kCutWindow));
            const ssize_t n = pread(fd_, window, hi - lo, static_cast<off_t>(lo));
            if (n < 0 && errno == EINTR)
                continue;
            if (n != static_cast<ssize_t>(hi - lo)) {
                fail_current(n < 0 ? errno : EIO);
                return 0;
            }
            for (std::size_t i = static_cast<std::size_t>(hi - lo); i > 0; i--)
                if (is_cut_byte(static_cast<unsigned char>(window[i - 1]))) {
                    cut = lo + i;
                    break;
                }
            hi = lo;
        }
        if (cut == 0) {
            /* none: the block but its last byte goes out open */
            cut = block_end - 1;
            open = true;
        }
    }
    region_ = {fd_, offset_, cut - offset_};
    region_given_ = true;
    offset_ = cut;
    open_ = open;
    chunk_inputs_.push_back(current_);
    given_++;
    if (cut == end)
        close_current();
    return 1;
}

void RedactChunkSource::fail_current(int error) {
    /* after the chunk that gives what was read before the failure */
    const std::uint64_t at = given_ + (pending_.empty() ? 0 : 1);
    failures_.push_back(
        {at, "cannot read " + inputs_[current_].name + ": " + std::strerror(error)});
    close_current();
}

int RedactChunkSource::give(std::string *chunk, std::size_t size, bool open) {
    /* the chunk takes the read buffer whole; only the bytes after the cut,
     * fewer than a block, are copied back */
    chunk->swap(pending_);
    pending_.assign(*chunk, size, std::string::npos);
    chunk->resize(size);
    open_ = open;
    chunk_inputs_.push_back(current_);
    given_++;
    return 1;
}

int RedactChunkSource::next(std::string *chunk) {
    open_ = false;
    region_given_ = false;
    for (;;) {
        if (fd_ < 0) {
            if (!open_next())
                return 0;
            continue;
        }
        if (region_input_) {
            chunk->clear();
            if (next_region() == 1)
                return 1;
            continue;
        }
        const std::size_t old = pending_.size();
        pending_.resize(old + block_);
        const ssize_t n = read(fd_, pending_.data() + old, block_);
        const int error = errno;
        pending_.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n < 0 && error == EINTR)
            continue;
        if (n <= 0) {
            /* the end of a stream, or what was read before it failed */
            const bool had = !pending_.empty();
            if (n < 0)
                fail_current(error);
            else
                close_current();
            if (had)
                return give(chunk, pending_.size(), false);
            continue;
        }
        /* only the new bytes can hold a cut byte: the older ones had none */
        for (std::size_t i = pending_.size(); i > old; i--)
            if (is_cut_byte(static_cast<unsigned char>(pending_[i - 1])))
                return give(chunk, i, false);
        /* the last byte stays, so that the stream's end always has a chunk
         * of its own to close what the open ones left */
        if (pending_.size() >= block_)
            return give(chunk, pending_.size() - 1, true);
    }
}

} // namespace cloakctl
