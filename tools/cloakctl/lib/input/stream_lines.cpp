/*
 * stream_lines.cpp - a stream read a line at a time, as it arrives.
 */
#include "input/stream_lines.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cloakctl {

StreamLines::Next StreamLines::next(std::string *line, std::string *error) {
    std::size_t searched = 0;
    for (;;) {
        const std::size_t end = pending_.find('\n', searched);
        if (end != std::string::npos || (ended_ && !pending_.empty())) {
            const std::size_t size = end == std::string::npos ? pending_.size() : end + 1;
            if (size > kMaxStreamLine)
                return Next::TooLong;
            line->assign(pending_, 0, size);
            pending_.erase(0, size);
            return Next::Line;
        }
        if (ended_)
            return Next::End;
        if (pending_.size() > kMaxStreamLine)
            return Next::TooLong;
        searched = pending_.size();
        /* read() answers with what has come, so a line is not held back
         * waiting for a full buffer */
        char buf[65536];
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = std::string("cannot read: ") + std::strerror(errno);
            return Next::Failed;
        }
        if (n == 0)
            ended_ = true;
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

} // namespace cloakctl
