/*
 * config_tree.cpp - reading a configuration with its includes.
 *
 * The configuration walk (config_walk.h) goes once over the main file's
 * list; an include entry has its files' entries linked in right after it,
 * so the walk reaches them next and expands their own includes in turn:
 * reading order is the order the entries stand in, depth first, the order
 * every later walk meets them in.
 */
#include "config_tree.h"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config_file_reader.h"
#include "config_parser.h"
#include "config_walk.h"
#include "reports.h"

namespace minihost {
namespace {

/* A file on the include chain: how it was named, what it is, the file
 * that included it and where, and the files its includes brought in. */
struct Node {
    std::string name;
    dev_t dev;
    ino_t ino;
    int depth;
    const Node *parent;
    std::string include_file;
    int64_t include_line;
    std::vector<const Node *> children;
};

bool scheme_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_remote(std::string_view path) {
    const std::size_t sep = path.find("://");
    if (sep == std::string_view::npos || sep == 0)
        return false;
    return is_letter(path[0]) && std::all_of(path.begin(), path.begin() + sep, scheme_byte);
}

/* A text from an include as it may be shown. In a remote address the user
 * name and password are everything between "scheme://" and the last '@'
 * (a '/' may stand in a password), and are left out. Any other text with
 * an '@' may be an address written almost right (user:password@host,
 * https:/user:password@host): what stands before its last '@', after a
 * leading "scheme:/" and its slashes, is shown as "...". */
std::string shown(std::string_view text) {
    const std::size_t at = text.rfind('@');
    if (at == std::string_view::npos)
        return std::string(text);
    if (is_remote(text)) {
        const std::size_t start = text.find("://") + 3;
        if (at >= start)
            return std::string(text.substr(0, start)) + std::string(text.substr(at + 1));
    }
    std::size_t start = 0;
    if (!text.empty() && is_letter(text[0])) {
        std::size_t i = 0;
        while (i < at && scheme_byte(text[i]))
            i++;
        if (i + 1 < at && text[i] == ':' && text[i + 1] == '/')
            start = i + 1;
    }
    while (start < at && text[start] == '/')
        start++;
    return std::string(text.substr(0, start)) + "..." + std::string(text.substr(at));
}

std::string directory_of(std::string_view file) {
    const std::size_t slash = file.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(file.substr(0, slash + 1));
}

bool has_pattern(std::string_view component) {
    return component.find_first_of("*?[") != std::string_view::npos;
}

std::string escape_pattern(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '*' || c == '?' || c == '[' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

std::string chain_text(const Node *from, std::string_view last) {
    std::vector<const Node *> nodes;
    for (const Node *n = from; n; n = n->parent)
        nodes.push_back(n);
    std::string out;
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
        out += shown((*it)->name) + " -> ";
    out += shown(last);
    return out;
}

/* The first folder glob could not search, and why; glob(3) takes a plain
 * function, and one tree is read at a time. */
std::string glob_failed_folder;
int glob_failed_errno = 0;

int note_glob_error(const char *path, int error) {
    if (glob_failed_errno == 0 && error != ENOENT && error != ENOTDIR) {
        glob_failed_folder = path;
        glob_failed_errno = error;
    }
    return 0;
}

class TreeReader {
  public:
    ConfigFile *read(const std::string &path, ConfigReadStatus *status,
                     std::vector<FileRead> *files, const TreeInspector &inspect);

  private:
    /* How the files an include names were found. */
    enum class Expansion { Files, NoMatch, Failed };

    /* One file read and parsed; null when it could not be (reason set, or
     * a parse error or the size of the whole reported). */
    ConfigFile *read_file(const std::string &path, const Node *parent, const struct stat &st,
                          const ConfigEntry *include, std::string *reason);
    void expand(ConfigEntry *include);
    /* The files an include names, in reading order. */
    Expansion files_named(const std::string &path, std::vector<std::string> *files,
                          std::string *why);
    void chain(ConfigFile *file) {
        *tail_ = file;
        tail_ = &file->next;
    }
    void refuse(const ConfigEntry *include, const std::string &text) {
        report_error(file_of(include), include->line, text);
        refused_ = true;
    }
    void list(const Node *node, std::vector<FileRead> *files) const;

    ConfigFile *root_ = nullptr;
    ConfigFile **tail_ = &root_;
    /* each file read, with its place on the include chain; the map's nodes
     * stay where they are as it grows, so parent pointers hold */
    std::unordered_map<const ConfigFile *, Node> nodes_;
    const Node *main_ = nullptr;
    std::size_t bytes_read_ = 0;
    bool refused_ = false;
    bool too_large_ = false; /* the whole is over its size: read no more */
};

ConfigFile *TreeReader::read_file(const std::string &path, const Node *parent,
                                  const struct stat &st, const ConfigEntry *include,
                                  std::string *reason) {
    std::string text;
    if (nodes_.size() >= kMaxFilesRead) {
        too_large_ = true;
        refuse(include, "include \"" + shown(include->value) +
                            "\": the configuration reads more "
                            "than " +
                            std::to_string(kMaxFilesRead) +
                            " files: is a file included over and over? Nothing more is read");
        return nullptr;
    }
    const std::size_t room = kMaxConfigFileSize - bytes_read_;
    const bool from_stdin = !parent && path == kStandardInputPath;
    switch (from_stdin ? read_config_descriptor(STDIN_FILENO, &text, reason, room)
                       : read_config_file(path, &text, reason, room)) {
    case FileReadStatus::Ok:
        break;
    case FileReadStatus::Failed:
        return nullptr;
    case FileReadStatus::TooLarge:
        if (room == kMaxConfigFileSize)
            return nullptr; /* the reason says it */
        too_large_ = true;
        refuse(include, "include \"" + shown(include->value) +
                            "\": the configuration comes to "
                            "more than " +
                            std::to_string(kMaxConfigFileSize >> 20) + " MiB in all, after " +
                            std::to_string(nodes_.size()) +
                            " files read: is a file included over and over? Nothing more is read");
        reason->clear();
        return nullptr;
    }
    bytes_read_ += text.size();
    ParseError error;
    ConfigFile *file = config_parse(path, text, error);
    if (!file) {
        if (error.out_of_memory)
            throw std::bad_alloc();
        report_parse_error(path, error.line, error.column, error.message);
        refused_ = true;
        return nullptr;
    }
    try {
        Node node{path, st.st_dev, st.st_ino, parent ? parent->depth + 1 : 0, parent, {}, 0, {}};
        if (include) {
            node.include_file = file_of(include);
            node.include_line = include->line;
        }
        const Node *added = &nodes_.emplace(file, std::move(node)).first->second;
        if (parent)
            const_cast<Node *>(parent)->children.push_back(added);
        else
            main_ = added;
    } catch (...) {
        config_free(file);
        throw;
    }
    return file;
}

TreeReader::Expansion TreeReader::files_named(const std::string &path,
                                              std::vector<std::string> *files, std::string *why) {
    const std::string dir = directory_of(path);
    const std::string last = path.substr(dir.size());
    if (!has_pattern(last)) {
        files->push_back(path);
        return Expansion::Files;
    }
    glob_t found{};
    glob_failed_errno = 0;
    const int r = glob((escape_pattern(dir) + last).c_str(), GLOB_MARK | GLOB_NOSORT,
                       note_glob_error, &found);
    if (r == GLOB_NOSPACE) {
        globfree(&found);
        throw std::bad_alloc();
    }
    if (r == 0)
        for (std::size_t i = 0; i < found.gl_pathc; i++) {
            std::string_view name = found.gl_pathv[i];
            if (!name.empty() && name.back() != '/')
                files->emplace_back(name);
        }
    globfree(&found);
    std::sort(files->begin(), files->end());
    if (glob_failed_errno != 0) {
        *why =
            "cannot search " + shown(glob_failed_folder) + ": " + std::strerror(glob_failed_errno);
        return Expansion::Failed;
    }
    if (r != 0 && r != GLOB_NOMATCH) {
        *why = "cannot expand " + shown(path);
        return Expansion::Failed;
    }
    return files->empty() ? Expansion::NoMatch : Expansion::Files;
}

void TreeReader::expand(ConfigEntry *include) {
    /* past the error limit nothing more would be shown */
    if (too_large_ || too_many_errors())
        return;
    const Node *from = &nodes_.at(include->file);
    const char *where = file_of(include);
    if (!include->value || include->children) {
        refuse(include, "include: needs one path, as in include \"FILE\";");
        return;
    }
    const std::string value = include->value;
    const std::string what = "include \"" + shown(value) + "\": ";
    if (value.empty()) {
        refuse(include, "include of an empty path");
        return;
    }
    if (is_remote(value)) {
        report_warning(where, include->line,
                       what + "a remote configuration is not fetched; its settings are not "
                              "checked");
        return;
    }
    const std::string path = value[0] == '/' ? value : directory_of(from->name) + value;
    std::vector<std::string> files;
    std::string why;
    switch (files_named(path, &files, &why)) {
    case Expansion::Files:
        break;
    case Expansion::NoMatch:
        report_warning(where, include->line,
                       what + "no file matches " + shown(path) +
                           ": the settings it was meant to bring are not read");
        return;
    case Expansion::Failed:
        refuse(include, what + why);
        return;
    }
    ConfigEntry *after = include;
    for (const std::string &name : files) {
        if (from->depth + 1 > kMaxIncludeDepth) {
            refuse(include, what + "includes nest more than " + std::to_string(kMaxIncludeDepth) +
                                " deep: " + chain_text(from, name));
            return;
        }
        struct stat st;
        if (stat(name.c_str(), &st) != 0) {
            refuse(include, what + "cannot read " + shown(name) + ": " + std::strerror(errno));
            continue;
        }
        bool open_already = false;
        for (const Node *n = from; n && !open_already; n = n->parent)
            open_already = n->dev == st.st_dev && n->ino == st.st_ino;
        if (open_already) {
            refuse(include,
                   what + shown(name) + " is already being read: " + chain_text(from, name));
            continue;
        }
        std::string reason;
        ConfigFile *file = read_file(name, from, st, include, &reason);
        if (too_large_)
            return;
        if (!file) {
            if (!reason.empty())
                refuse(include, what + "cannot read " + shown(name) + ": " + reason);
            continue;
        }
        chain(file);
        if (ConfigEntry *first = file->entries) {
            ConfigEntry *last = first;
            while (last->next)
                last = last->next;
            last->next = after->next;
            after->next = first;
            after = last;
            file->entries = nullptr;
        }
    }
}

void TreeReader::list(const Node *node, std::vector<FileRead> *files) const {
    files->push_back(FileRead{node->name, node->include_file, node->include_line});
    for (const Node *child : node->children)
        list(child, files);
}

ConfigFile *TreeReader::read(const std::string &path, ConfigReadStatus *status,
                             std::vector<FileRead> *files, const TreeInspector &inspect) {
    try {
        struct stat st {};
        std::string reason;
        ConfigFile *main = nullptr;
        if ((path == kStandardInputPath ? fstat(STDIN_FILENO, &st) : stat(path.c_str(), &st)) != 0)
            reason = std::strerror(errno);
        else
            main = read_file(path, nullptr, st, nullptr, &reason);
        if (!main) {
            if (!reason.empty()) {
                report_read_error(path, reason);
                *status = ConfigReadStatus::Unreadable;
            } else {
                *status = ConfigReadStatus::Refused;
            }
            return nullptr;
        }
        chain(main);
        /* the walk meets the entries an include links in right after it
         * next, so theirs are expanded in turn */
        for (const auto step : top_entries(main))
            if (step.entry->name && std::strcmp(step.entry->name, "include") == 0)
                expand(step.entry);
        if (files && main_)
            list(main_, files);
        if (inspect)
            inspect(root_);
    } catch (const std::bad_alloc &) {
        note_out_of_memory();
        config_free_all(root_);
        *status = ConfigReadStatus::OutOfMemory;
        return nullptr;
    }
    if (refused_) {
        config_free_all(root_);
        *status = ConfigReadStatus::Refused;
        return nullptr;
    }
    *status = ConfigReadStatus::Ok;
    return root_;
}

} // namespace

ConfigFile *config_read(const std::string &path, ConfigReadStatus *status,
                        std::vector<FileRead> *files, const TreeInspector &inspect) {
    return TreeReader().read(path, status, files, inspect);
}

void config_free_all(ConfigFile *files) {
    while (files) {
        ConfigFile *next = files->next;
        config_free(files);
        files = next;
    }
}

} // namespace minihost
