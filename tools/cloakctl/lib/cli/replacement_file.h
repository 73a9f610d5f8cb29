/*
 * replacement_file.h - a file rewritten in place as an editor saves it:
 * the new text goes to a new file in the same folder, which is flushed,
 * synced and then renamed over the old one, so that a reader (the daemon
 * reading its ban file) sees the old file or the new one, never a part.
 *
 * The file is opened first, without blocking, and refused before a byte
 * is read unless it is a regular file; it is locked (flock) for the run,
 * so a second run on it is refused, and its identity (device, inode,
 * size, modification time) is checked again before the rename, so a file
 * changed or replaced meanwhile is left as it is. A backup
 * (FILE+SUFFIX) is a second name of the old file, made by link(), so an
 * existing backup is never replaced; a file with other hard links is
 * refused unless they may be broken. A text that comes out the same is
 * not written at all: the file keeps its time stamps.
 *
 * The new file takes the old one's mode, extended attributes (ACLs among
 * them), and its owner and group where this process may set them. Until
 * the rename it has no name (O_TMPFILE) where the file system allows,
 * else a name no longer than FILE's needs to be; the names this run makes
 * are removed on failure and on any signal that ends a run, at every
 * step. A symbolic link is followed, and stays a link: the target is
 * rewritten, and its backup made beside it.
 */
#ifndef CLOAKCTL_REPLACEMENT_FILE_H
#define CLOAKCTL_REPLACEMENT_FILE_H

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace cloakctl {

class ReplacementFile {
  public:
    enum class Committed { Replaced, Unchanged, Failed };

    ReplacementFile() = default;
    ~ReplacementFile(); /* abandons a file not committed, closes FILE */
    ReplacementFile(const ReplacementFile &) = delete;
    ReplacementFile &operator=(const ReplacementFile &) = delete;

    /* Opens path for reading and checks that it may be rewritten (with
     * backup_suffix, if not empty, kept as its backup). False with the
     * whole reason ("cannot read it: ...", "cannot rewrite it: ..."). */
    bool open(const std::string &path, const std::string &backup_suffix, bool break_hard_links,
              std::string *error);
    /* Whether other is the same file (device and inode). */
    bool same_file(const ReplacementFile &other) const;
    /* Locks the file for the run; false when another run holds it. */
    bool lock(std::string *error);
    /* FILE, open for reading; the caller reads it but does not close it. */
    int source() const { return source_fd_; }

    /* Starts the new version. False with a reason. */
    bool start(std::string *error);
    /* False with the reason kept for commit() once a write failed. */
    bool write(std::string_view bytes);
    /* Puts the new version in place, the old one kept as its backup first;
     * Unchanged (nothing written, no backup) when the new text is the old
     * one. Failed with a reason, the file as it was. */
    Committed commit(std::string *error);
    /* Drops the new version. */
    void abandon();

  private:
    bool unchanged_file(std::string *error) const;
    std::string fresh_name() const;

    std::string target_; /* the file replaced, links followed */
    std::string dir_;    /* its folder */
    std::string base_;   /* its name in dir_fd_ */
    std::string backup_; /* the backup's name in dir_fd_, or empty */
    std::string backup_shown_;
    int dir_fd_ = -1;
    int source_fd_ = -1;
    struct stat opened_ {}; /* FILE as it was opened */
    int fd_ = -1;
    bool named_ = false; /* the new file has a name, temp_ */
    std::string temp_;
    int write_errno_ = 0;
    /* the new text so far is the old one's first written_ bytes */
    bool same_text_ = true;
    std::uint64_t written_ = 0;
};

} // namespace cloakctl

#endif /* CLOAKCTL_REPLACEMENT_FILE_H */
