/*
 * output.cpp - checked writes to standard output.
 *
 * The first failure's errno is kept: later calls (the flush at the end,
 * messages to standard error) would overwrite it.
 */
#include "cli/output.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/diagnostic.h"
#include "cli/exit_status.h"

namespace cloakctl {
namespace {

constexpr std::size_t kBatchBufferSize = 1 << 16;

int write_errno = 0;
bool write_failed = false;

void note_failure() {
    if (!write_failed) {
        write_failed = true;
        write_errno = errno;
    }
}

} // namespace

void use_batch_output() {
    if (!isatty(STDOUT_FILENO))
        std::setvbuf(stdout, nullptr, _IOFBF, kBatchBufferSize);
}

void use_line_output() {
    std::setvbuf(stdout, nullptr, _IOLBF, kBatchBufferSize);
}

bool write_output(std::string_view text) {
    if (write_failed)
        return false;
    if (text.size() >= kBatchBufferSize) {
        /* a large text goes straight out, after what is buffered, rather
         * than through the buffer a piece at a time */
        if (std::fflush(stdout) != 0) {
            note_failure();
            return false;
        }
        while (!text.empty()) {
            const ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                note_failure();
                return false;
            }
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    /* one thread writes: the stream's lock would only cost */
    if (!text.empty() && fwrite_unlocked(text.data(), 1, text.size(), stdout) != text.size())
        note_failure();
    return !write_failed;
}

void note_output_failure(int error) {
    if (error == EPIPE)
        std::raise(SIGPIPE);
    errno = error;
    note_failure();
}

int finish_output() {
    if (!write_failed && (std::fflush(stdout) != 0 || std::ferror(stdout)))
        note_failure();
    if (!write_failed)
        return EXIT_OK;
    if (write_errno != EPIPE)
        diagnose(std::string("cannot write standard output: ") + std::strerror(write_errno));
    return EXIT_USAGE;
}

} // namespace cloakctl
