/*
 * redact_chunks.cpp - blocks read, cut after their last safe cut byte, a
 * long stretch without one handed on open.
 */
#include "redact_chunks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "address_scanner.h"

namespace cloakctl {

RedactChunkSource::~RedactChunkSource() {
    close_current();
}

bool RedactChunkSource::open_next() {
    while (next_input_ < inputs_.size()) {
        current_ = next_input_++;
        const RedactInput &input = inputs_[current_];
        if (!input.path) {
            fd_ = input.fd;
            return true;
        }
        fd_ = open(input.path, O_RDONLY | O_CLOEXEC);
        if (fd_ >= 0)
            return true;
        failures_.push_back({given_, "cannot read " + input.name + ": " + std::strerror(errno)});
    }
    return false;
}

void RedactChunkSource::close_current() {
    if (fd_ >= 0 && inputs_[current_].path)
        close(fd_);
    fd_ = -1;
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
    for (;;) {
        if (fd_ < 0) {
            if (!open_next())
                return 0;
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
