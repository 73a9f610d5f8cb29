/*
 * two_pass_input.h - an input read twice, in blocks: a first pass finds
 * what a run must search for, a second writes the answers, and neither
 * holds the input in memory.
 *
 * A regular file is read again from where it stood when it was opened;
 * its size and modification time are checked between the passes and at
 * the end of the second, and a file that changed fails the read (a ban
 * added or cut meanwhile would be lost without a word). Anything else (a pipe, a terminal, a
 * socket) is copied, as the first pass reads it, into a temporary file that the second pass reads;
 * the copy has no name from the moment it is made (O_TMPFILE, or a name removed at once), so
 * nothing is left behind however the run ends. Operands given as text are kept as they are.
 */
#ifndef CLOAKCTL_TWO_PASS_INPUT_H
#define CLOAKCTL_TWO_PASS_INPUT_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace cloakctl {

class TwoPassInput {
  public:
    TwoPassInput() = default;
    ~TwoPassInput();
    TwoPassInput(const TwoPassInput &) = delete;
    TwoPassInput &operator=(const TwoPassInput &) = delete;

    /* fd, which the caller keeps open and closes. False with a reason
     * when no temporary copy could be made. */
    bool open_fd(int fd, std::string *error);
    /* The text itself. */
    void open_text(std::string text);

    /* The next bytes of the current pass: their number, 0 at the end, -1
     * with a reason. The first pass copies what it reads when it must. */
    ssize_t read(char *buf, std::size_t size, std::string *error);

    /* Starts the second pass at the first byte; it ends where the first
     * pass ended. */
    void rewind();

    /* Bytes at offset (from the first byte) in the second pass, for a part
     * read again: their number, 0 past the end, -1 with a reason. */
    ssize_t read_at(char *buf, std::size_t size, std::uint64_t offset, std::string *error);

  private:
    bool unchanged(std::string *error) const;

    int fd_ = -1;           /* what the first pass reads */
    int copy_fd_ = -1;      /* the temporary copy, or -1 when fd_ is read again */
    bool seekable_ = false; /* fd_ is a regular file read again */
    off_t start_ = 0;       /* fd_'s offset when it was opened */
    struct stat opened_ {}; /* fd_ then, when seekable_ */
    bool changed_ = false;  /* found changed between the passes */
    std::string text_;      /* open_text's input */
    bool is_text_ = false;
    bool second_ = false;
    std::uint64_t offset_ = 0; /* of the next byte of the current pass */
    /* the bytes the first pass read: the second reads no further, so a file
     * that grows between the passes is read as the first pass saw it */
    std::uint64_t first_pass_size_ = 0;
};

} // namespace cloakctl

#endif /* CLOAKCTL_TWO_PASS_INPUT_H */
