/*
 * two_pass_input.cpp - a regular file read again, anything else copied
 * into a nameless temporary file.
 */
#include "input/two_pass_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/test_hook.h"

namespace cloakctl {
namespace {

std::string temporary_folder() {
    const char *dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

/* A file with no name in dir, open for reading and writing; -1 when none
 * can be made. */
int nameless_file(const std::string &dir) {
#ifdef O_TMPFILE
    const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
#endif
    // Also reached when O_TMPFILE fails in dir. mkostemp() writes the chosen name over the X's,
    // hence the writable string; once unlinked, the file lives until its descriptor is closed.
    std::string name = dir + "/cloakctl-XXXXXX";
    const int made = mkostemp(name.data(), O_CLOEXEC);
    if (made >= 0)
        unlink(name.c_str());
    return made;
}

bool write_all(int fd, const char *p, std::size_t n) {
    while (n > 0) {
        // write() may take fewer bytes than asked, so the loop goes on from where it stopped.
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

} // namespace

TwoPassInput::~TwoPassInput() {
    // Only the copy is owned here; fd_ stays the caller's to close.
    if (copy_fd_ >= 0)
        close(copy_fd_);
}

bool TwoPassInput::open_fd(int fd, std::string *error) {
    fd_ = fd;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        start_ = lseek(fd, 0, SEEK_CUR);
        seekable_ = start_ >= 0;
        opened_ = st;
    }
    if (seekable_)
        return true;
    const std::string dir = temporary_folder();
    copy_fd_ = nameless_file(dir);
    if (copy_fd_ < 0) {
        *error = "cannot make a temporary file in " + dir + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void TwoPassInput::open_text(std::string text) {
    text_ = std::move(text);
    is_text_ = true;
}

bool TwoPassInput::unchanged(std::string *error) const {
    struct stat now;
    if (!seekable_ || (fstat(fd_, &now) == 0 && now.st_size == opened_.st_size &&
                       now.st_mtim.tv_sec == opened_.st_mtim.tv_sec &&
                       now.st_mtim.tv_nsec == opened_.st_mtim.tv_nsec))
        return true;
    if (error)
        *error = "it changed during the run (its size or modification time)";
    return false;
}

ssize_t TwoPassInput::read(char *buf, std::size_t size, std::string *error) {
    ssize_t n;
    if (changed_) {
        unchanged(error);
        return -1;
    }
    if (second_ || is_text_ || seekable_) {
        n = read_at(buf, size, offset_, error);
        if (n == 0 && second_ && !unchanged(error))
            return -1;
    } else {
        do
            n = ::read(fd_, buf, size);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            *error = std::string("cannot read: ") + std::strerror(errno);
            return -1;
        }
        if (n > 0 && !write_all(copy_fd_, buf, static_cast<std::size_t>(n))) {
            *error = "cannot write the temporary copy in " + temporary_folder() + ": " +
                     std::strerror(errno);
            return -1;
        }
    }
    if (n > 0)
        offset_ += static_cast<std::uint64_t>(n);
    return n;
}

void TwoPassInput::rewind() {
    if (!second_) {
        first_pass_size_ = offset_;
        test_hook("passes");
        changed_ = !unchanged(nullptr);
    }
    second_ = true;
    offset_ = 0;
}

ssize_t TwoPassInput::read_at(char *buf, std::size_t size, std::uint64_t offset,
                              std::string *error) {
    if (is_text_) {
        if (offset >= text_.size())
            return 0;
        const std::size_t n = std::min<std::size_t>(size, text_.size() - offset);
        std::memcpy(buf, text_.data() + offset, n);
        return static_cast<ssize_t>(n);
    }
    if (second_) {
        if (offset >= first_pass_size_)
            return 0;
        // After a first pass of 1000 bytes, a request for 200 at offset 900 is cut to 100.
        size = std::min<std::uint64_t>(size, first_pass_size_ - offset);
    }
    const int fd = copy_fd_ >= 0 ? copy_fd_ : fd_;
    // The copy holds the input from its byte 0, while a file read again is shifted by start_:
    // opened at 100, offset 20 is the file's byte 120.
    const off_t at = static_cast<off_t>(offset) + (copy_fd_ >= 0 ? 0 : start_);
    ssize_t n;
    do
        n = pread(fd, buf, size, at);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        *error = std::string("cannot read: ") + std::strerror(errno);
    return n;
}

} // namespace cloakctl
