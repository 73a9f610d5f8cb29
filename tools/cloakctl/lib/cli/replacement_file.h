/*
 * replacement_file.h - a file rewritten in place as an editor saves it:
 * the new text goes to a new file in the same folder, which is flushed,
 * synced and then renamed over the old one, so that a reader (the daemon
 * reading its ban file) sees the old file or the new one, never a part.
 *
 * The new file takes the old one's mode, and its owner and group where
 * this process may set them. Until the rename it has no name (O_TMPFILE)
 * where the file system allows, else a name that is removed on failure
 * and on the signals that end a run (SIGHUP, SIGINT, SIGTERM, SIGPIPE):
 * nothing is left beside the file, and on any failure the file is as it
 * was. A symbolic link is followed, and stays a link.
 */
#ifndef CLOAKCTL_REPLACEMENT_FILE_H
#define CLOAKCTL_REPLACEMENT_FILE_H

#include <string>
#include <string_view>

namespace cloakctl {

class ReplacementFile {
  public:
    ReplacementFile() = default;
    ~ReplacementFile(); /* abandons a file not committed */
    ReplacementFile(const ReplacementFile &) = delete;
    ReplacementFile &operator=(const ReplacementFile &) = delete;

    /* Starts the new version of path. False with a reason. */
    bool open(const std::string &path, std::string *error);
    /* False with the reason kept for commit() once a write failed. */
    bool write(std::string_view bytes);
    /* Puts the new version in place; with a backup suffix the old one is
     * kept as path + suffix first. False with a reason, the file as it
     * was. */
    bool commit(const std::string &backup_suffix, std::string *error);
    /* Drops the new version. */
    void abandon();

  private:
    std::string target_; /* the file replaced, links followed */
    std::string dir_;
    int fd_ = -1;
    bool named_ = false; /* the new file has a name, temp_ */
    std::string temp_;
    int write_errno_ = 0;
};

} // namespace cloakctl

#endif /* CLOAKCTL_REPLACEMENT_FILE_H */
