/*
 * config_tree.h - the daemon's configuration as it reads it: a main file
 * and the files its top-level `include "PATH";` entries name, read where
 * each include stands, in order, as if their entries stood there.
 *
 *   - PATH is relative to the directory of the file that holds the include;
 *     an absolute PATH stands as it is.
 *   - `*`, `?` or `[...]` in the last component of PATH expand to the
 *     matching files in byte order (glob(3)); directories are passed over.
 *     No match draws a warning (the settings the include was meant to
 *     bring are not there); a folder that cannot be searched is an error.
 *   - An empty PATH is refused.
 *   - Includes nest at most kMaxIncludeDepth deep, and a file already open
 *     on the include chain is refused with the chain.
 *   - All the files read come to at most kMaxConfigFileSize bytes and
 *     kMaxFilesRead files in all, so that includes that fan out (a file
 *     including the next one four times over, and so on) cannot read
 *     without end; past either, nothing more is read.
 *   - A PATH of the form scheme://... names a remote resource: it is never
 *     fetched, and a warning says its settings are not checked.
 *   - A user name and password in a PATH are never shown: in a remote
 *     address they are what stands between "scheme://" and its last '@';
 *     in any other PATH with an '@', what stands before the last '@' is
 *     shown as "...".
 *   - An include inside a block is no include: it is the block's entry.
 *
 * The included files' entries are linked into the main file's list after
 * their include entry; each keeps its own file record (chained from the
 * main file's `next`) and line, so every report names the file that really
 * holds the entry. Everything found goes to the host's reports (reports.h):
 * parse errors, refused includes (config_error), warnings, and a main file
 * that cannot be read.
 */
#ifndef MINIHOST_CONFIG_TREE_H
#define MINIHOST_CONFIG_TREE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quobbleton.h"

namespace minihost {

constexpr int kMaxIncludeDepth = 16;
constexpr std::size_t kMaxFilesRead = 4096;

/* A main file named this is standard input: reports name it so, and its
 * relative includes are found in the working directory. An include of
 * this name is an ordinary file. */
constexpr const char *kStandardInputPath = "-";

enum class ConfigReadStatus {
    Ok,
    Unreadable,  /* the main file cannot be read */
    Refused,     /* a parse error or a refused include */
    OutOfMemory, /* reading stopped for want of memory */
};

/* A file read, and the include that brought it in (none for the main
 * file: an empty include_file). */
struct FileRead {
    std::string path;
    std::string include_file;
    int64_t include_line = 0;
};

/* Sees the tree read, refused or not, before config_read frees a refused
 * one. */
using TreeInspector = std::function<void(const ConfigFile *)>;

/* The whole configuration, or null with the status saying why (reported).
 * Free the result with config_free_all. When files is given it receives
 * every file read, refused or not, in the order their entries stand: each
 * file, then those its includes brought in, depth first. inspect, when
 * given, is called with the tree as read (the main file's list, with what
 * was included), refused or not, before anything else is done with it. */
ConfigFile *config_read(const std::string &path, ConfigReadStatus *status,
                        std::vector<FileRead> *files = nullptr,
                        const TreeInspector &inspect = nullptr);

/* Frees a configuration from config_read: its main file with every entry,
 * and every file record chained after it. Null is allowed. */
void config_free_all(ConfigFile *files);

} // namespace minihost

#endif /* MINIHOST_CONFIG_TREE_H */
