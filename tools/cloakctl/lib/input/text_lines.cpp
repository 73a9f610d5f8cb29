/*
 * text_lines.cpp - reading standard input whole.
 */
#include "text_lines.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace cloakctl {

bool read_lines(std::FILE *in, std::vector<std::string> *lines, std::string *error) {
    char *buf = nullptr;
    std::size_t capacity = 0;
    ssize_t n;
    // getline() reuses one buffer and grows it as needed, so each line is copied out before the
    // next call.
    while ((n = getline(&buf, &capacity, in)) != -1) {
        std::size_t size = static_cast<std::size_t>(n);
        if (size > 0 && buf[size - 1] == '\n')
            size--;
        lines->emplace_back(buf, size);
    }
    // Saved first because free() may change errno; -1 means the end of the input or a failure, and
    // only ferror() tells which.
    const int saved = errno;
    std::free(buf);
    if (std::ferror(in)) {
        *error = std::string("cannot read standard input: ") + std::strerror(saved);
        return false;
    }
    return true;
}

} // namespace cloakctl
