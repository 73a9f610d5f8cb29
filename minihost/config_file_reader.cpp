/*
 * config_file_reader.cpp - size-capped reading of a configuration file.
 */
#include "config_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace minihost {
namespace {

const std::string kTooLarge =
    "more than " + std::to_string(kMaxConfigFileSize >> 20) + " MiB: " + std::strerror(EFBIG);

bool fail(std::string *reason, int error) {
    *reason = std::strerror(error);
    return false;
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

} // namespace

bool read_config_file(const std::string &path, std::string *text, std::string *reason) {
    text->clear();
    const Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        return fail(reason, errno);
    return read_config_descriptor(fd.get(), text, reason);
}

bool read_config_descriptor(int fd, std::string *text, std::string *reason) {
    text->clear();
    struct stat st;
    if (fstat(fd, &st) != 0)
        return fail(reason, errno);
    if (S_ISDIR(st.st_mode))
        return fail(reason, EISDIR);
    if (S_ISREG(st.st_mode)) {
        if (static_cast<unsigned long long>(st.st_size) > kMaxConfigFileSize) {
            *reason = kTooLarge;
            return false;
        }
        text->reserve(static_cast<std::size_t>(st.st_size));
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(reason, errno);
        if (n == 0)
            return true;
        if (text->size() + static_cast<std::size_t>(n) > kMaxConfigFileSize) {
            text->clear();
            text->shrink_to_fit();
            *reason = kTooLarge;
            return false;
        }
        text->append(buf, static_cast<std::size_t>(n));
    }
}

} // namespace minihost
