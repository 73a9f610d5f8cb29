/*
 * config_walk.h - the one walk over a configuration: which entries the
 * daemon meets, in which order, and which set::cloak-keys block it cloaks
 * with. Every reader of a configuration tree (the tree reader expanding
 * includes, the test and run phases, the conflict checks, the tool's key
 * checks, the benchmarks, the fuzz targets) goes through it, so they cannot
 * disagree.
 *
 *   - Order: the file records chained from the main file, each record's
 *     list from the front. config_read (config_tree.h) links an included
 *     file's entries into the list right after their include and leaves
 *     that file's own list empty, so the walk meets them where the include
 *     stands, depth first, each once; a text from config_parse is one
 *     record.
 *   - The walk reads an entry's next link only when it moves past it, so
 *     entries linked in after the current one (as the tree reader does for
 *     an include) are met next.
 *   - Each step gives the entry and the file record whose list holds it,
 *     the record the daemon hands a hook with the entry. The place of the
 *     entry itself is its own file and line (file_of, entry->line).
 *   - Set entries are the named children of the top-level set entries:
 *     a set block inside another block is no set block.
 *   - Of several set::cloak-keys blocks the daemon cloaks with the last one
 *     met: each block replaces the keys of those before it.
 */
#ifndef MINIHOST_CONFIG_WALK_H
#define MINIHOST_CONFIG_WALK_H

#include <cstring>
#include <type_traits>

#include "quobbleton.h"

namespace minihost {

/* File is ConfigFile or const ConfigFile; the entries are as const. */
template <typename File> class ConfigWalk {
  public:
    using Entry = std::conditional_t<std::is_const_v<File>, const ConfigEntry, ConfigEntry>;

    struct Step {
        File *list;   /* the file record whose list holds the entry */
        Entry *entry; /* never null */
    };

    class iterator {
      public:
        Step operator*() const { return {file_, child_ ? child_ : top_}; }
        iterator &operator++() {
            if (sets_)
                next_setting();
            else
                next_top();
            return *this;
        }
        bool operator==(const iterator &other) const {
            return top_ == other.top_ && child_ == other.child_;
        }

      private:
        friend class ConfigWalk;
        iterator() = default;
        iterator(File *conf, bool sets, const char *name)
            : file_(conf), top_(conf ? conf->entries : nullptr), sets_(sets), name_(name) {
            skip_empty_files();
            if (sets_)
                first_setting();
        }

        static bool named(const ConfigEntry *e, const char *name) {
            return e->name && std::strcmp(e->name, name) == 0;
        }
        bool wanted(const ConfigEntry *e) const {
            return e->name && (!name_ || std::strcmp(e->name, name_) == 0);
        }
        void skip_empty_files() {
            while (!top_ && file_) {
                file_ = file_->next;
                top_ = file_ ? file_->entries : nullptr;
            }
        }
        void next_top() {
            top_ = top_->next;
            skip_empty_files();
        }
        /* From top_, not yet looked into: the first wanted child of it or
         * of a set entry after it. */
        void first_setting() {
            for (; top_; next_top()) {
                if (!named(top_, "set"))
                    continue;
                child_ = top_->children;
                while (child_ && !wanted(child_))
                    child_ = child_->next;
                if (child_)
                    return;
            }
        }
        void next_setting() {
            do
                child_ = child_->next;
            while (child_ && !wanted(child_));
            if (child_)
                return;
            next_top();
            first_setting();
        }

        File *file_ = nullptr;
        Entry *top_ = nullptr;
        Entry *child_ = nullptr; /* set entries only */
        bool sets_ = false;
        const char *name_ = nullptr;
    };

    /* Made by top_entries and set_entries. */
    ConfigWalk(File *conf, bool sets, const char *name) : conf_(conf), sets_(sets), name_(name) {}

    iterator begin() const { return iterator(conf_, sets_, name_); }
    iterator end() const { return iterator(); }

  private:
    File *conf_;
    bool sets_;
    const char *name_;
};

/* Every top-level entry, in reading order. conf may be null. */
template <typename File> ConfigWalk<File> top_entries(File *conf) {
    static_assert(std::is_same_v<std::remove_const_t<File>, ConfigFile>);
    return ConfigWalk<File>(conf, false, nullptr);
}

/* Every named entry of the top-level set entries, in reading order; only
 * those called name when it is given. conf may be null. */
template <typename File> ConfigWalk<File> set_entries(File *conf, const char *name = nullptr) {
    static_assert(std::is_same_v<std::remove_const_t<File>, ConfigFile>);
    return ConfigWalk<File>(conf, true, name);
}

/* The set::cloak-keys block the daemon cloaks with; null when there is
 * none. */
const ConfigEntry *keys_block_used(const ConfigFile *conf);

} // namespace minihost

#endif /* MINIHOST_CONFIG_WALK_H */
