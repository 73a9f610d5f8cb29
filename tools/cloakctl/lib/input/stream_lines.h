/*
 * stream_lines.h - a stream read a line at a time, each line handed on as
 * soon as its line feed has come: for --line-buffered, where a program
 * sends a line and waits for its answer before it sends the next.
 *
 * One line is held at a time, at most kMaxStreamLine bytes of it; a longer
 * one is refused rather than held whole (without --line-buffered the
 * commands read lines of any length).
 */
#ifndef CLOAKCTL_STREAM_LINES_H
#define CLOAKCTL_STREAM_LINES_H

#include <cstddef>
#include <string>

namespace cloakctl {

constexpr std::size_t kMaxStreamLine = std::size_t{1} << 20;

class StreamLines {
  public:
    explicit StreamLines(int fd) : fd_(fd) {}

    enum class Next {
        Line,    /* *line is the next line, its line feed kept (the last may have none) */
        End,     /* no more input */
        TooLong, /* the next line is longer than kMaxStreamLine */
        Failed,  /* *error says why */
    };
    Next next(std::string *line, std::string *error);

  private:
    int fd_;
    std::string pending_; /* read, not yet handed on */
    bool ended_ = false;
};

} // namespace cloakctl

#endif /* CLOAKCTL_STREAM_LINES_H */
