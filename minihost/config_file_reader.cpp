/*
 * config_file_reader.cpp - size-capped reading of a configuration file.
 */
#include "config_file_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace minihost {
namespace {

const std::string kTooLarge =
    "more than " + std::to_string(kMaxConfigFileSize >> 20) + " MiB: " + std::strerror(EFBIG);

FileReadStatus fail(std::string *reason, int error) {
    *reason = std::strerror(error);
    return FileReadStatus::Failed;
}

FileReadStatus fail(std::string *reason, const std::string &why) {
    *reason = why;
    return FileReadStatus::Failed;
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

/* The bytes of fd, open for reading, into *text, up to limit. A stream
 * opened here without blocking is waited for at most kMaxIdleWaitMs at a
 * time; one the caller gave (standard input) is read as it blocks. */
FileReadStatus read_open_file(int fd, bool opened_here, std::string *text, std::string *reason,
                              std::size_t limit) {
    text->clear();
    limit = std::min(limit, kMaxConfigFileSize);
    struct stat st;
    if (fstat(fd, &st) != 0)
        return fail(reason, errno);
    if (S_ISDIR(st.st_mode))
        return fail(reason, EISDIR);
    const auto too_large = [&] {
        text->clear();
        text->shrink_to_fit();
        if (limit == kMaxConfigFileSize)
            *reason = kTooLarge;
        return FileReadStatus::TooLarge;
    };
    if (S_ISREG(st.st_mode)) {
        if (static_cast<unsigned long long>(st.st_size) > limit)
            return too_large();
        text->reserve(static_cast<std::size_t>(st.st_size));
    }
    const std::string idle = "no data in " + std::to_string(kMaxIdleWaitMs / 1000) +
                             " seconds: is anything writing to it?";
    /* Waits for the stream to have data (or an end); false on a timeout. */
    const auto wait_for_data = [&](FileReadStatus *failed) {
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, kMaxIdleWaitMs);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                *failed = fail(reason, errno);
            else if (ready == 0)
                *failed = fail(reason, idle);
            return ready > 0;
        }
    };
    const bool fifo = opened_here && S_ISFIFO(st.st_mode);
    FileReadStatus failed = FileReadStatus::Failed;
    /* Opened without blocking, a FIFO whose writer has not come yet reads
     * as empty: wait for one first (poll reports nothing until one came). */
    if (fifo && !wait_for_data(&failed))
        return failed;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            if (!wait_for_data(&failed))
                return failed;
            continue;
        }
        if (n < 0)
            return fail(reason, errno);
        if (n == 0) {
            if (text->empty() && fifo)
                return fail(reason, "a FIFO that gave no data");
            return FileReadStatus::Ok;
        }
        if (text->size() + static_cast<std::size_t>(n) > limit)
            return too_large();
        text->append(buf, static_cast<std::size_t>(n));
    }
}

} // namespace

FileReadStatus read_config_file(const std::string &path, std::string *text, std::string *reason,
                                std::size_t limit) {
    text->clear();
    const Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
        return fail(reason, errno);
    return read_open_file(fd.get(), true, text, reason, limit);
}

FileReadStatus read_config_descriptor(int fd, std::string *text, std::string *reason,
                                      std::size_t limit) {
    return read_open_file(fd, false, text, reason, limit);
}

} // namespace minihost
