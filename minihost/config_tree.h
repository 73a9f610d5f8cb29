/*
 * config_tree.h - the daemon's configuration as it reads it: a main file
 * and the files its top-level `include "PATH";` entries name, read where
 * each include stands, in order, as if their entries stood there.
 *
 *   - PATH is relative to the directory of the file that holds the include;
 *     an absolute PATH stands as it is.
 *   - `*`, `?` or `[...]` in the last component of PATH expand to the
 *     matching files in byte order (glob(3)); directories are passed over
 *     and no match is not an error.
 *   - Includes nest at most kMaxIncludeDepth deep, and a file already open
 *     on the include chain is refused with the chain.
 *   - A PATH of the form scheme://... names a remote resource: it is never
 *     fetched, and a warning says its settings are not checked.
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

#include <string>

#include "quobbleton.h"

namespace minihost {

constexpr int kMaxIncludeDepth = 16;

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

/* The whole configuration, or null with the status saying why (reported).
 * Free the result with config_free_all. */
ConfigFile *config_read(const std::string &path, ConfigReadStatus *status);

/* Frees a configuration from config_read: its main file with every entry,
 * and every file record chained after it. Null is allowed. */
void config_free_all(ConfigFile *files);

} // namespace minihost

#endif /* MINIHOST_CONFIG_TREE_H */
