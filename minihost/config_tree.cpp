/*
 * config_tree.cpp - reading a configuration with its includes.
 *
 * The main file's list is walked once from the front; an include entry has
 * its files' entries linked in right after it, so the walk reaches them
 * next and expands their own includes in turn: reading order is the order
 * the entries stand in, depth first.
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
#include "reports.h"

namespace minihost {
namespace {

/* A file on the include chain: how it was named, what it is, and the file
 * that included it. */
struct Node {
    std::string name;
    dev_t dev;
    ino_t ino;
    int depth;
    const Node *parent;
};

bool is_remote(std::string_view path) {
    const std::size_t sep = path.find("://");
    if (sep == std::string_view::npos || sep == 0)
        return false;
    const auto scheme_byte = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '-' || c == '.';
    };
    const char first = path[0];
    return ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')) &&
           std::all_of(path.begin(), path.begin() + sep, scheme_byte);
}

/* A remote address as it may be shown: without user name and password. */
std::string without_user_info(std::string_view url) {
    const std::size_t start = url.find("://") + 3;
    const std::size_t end = std::min(url.find('/', start), url.size());
    const std::size_t at = url.substr(0, end).rfind('@');
    if (at == std::string_view::npos || at < start)
        return std::string(url);
    return std::string(url.substr(0, start)) + std::string(url.substr(at + 1));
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
        out += (*it)->name + " -> ";
    out += last;
    return out;
}

class TreeReader {
  public:
    ConfigFile *read(const std::string &path, ConfigReadStatus *status);

  private:
    /* One file read and parsed; null when it could not be (reason set, or
     * a parse error reported). */
    ConfigFile *read_file(const std::string &path, const Node *parent, const struct stat &st,
                          std::string *reason);
    void expand(ConfigEntry *include);
    /* The files an include names, in reading order; false when the pattern
     * could not be expanded. */
    bool files_named(const std::string &path, std::vector<std::string> *files);
    void chain(ConfigFile *file) {
        *tail_ = file;
        tail_ = &file->next;
    }

    ConfigFile *root_ = nullptr;
    ConfigFile **tail_ = &root_;
    /* each file read, with its place on the include chain; the map's nodes
     * stay where they are as it grows, so parent pointers hold */
    std::unordered_map<const ConfigFile *, Node> nodes_;
    bool refused_ = false;
};

ConfigFile *TreeReader::read_file(const std::string &path, const Node *parent,
                                  const struct stat &st, std::string *reason) {
    std::string text;
    const bool from_stdin = !parent && path == kStandardInputPath;
    if (!(from_stdin ? read_config_descriptor(STDIN_FILENO, &text, reason)
                     : read_config_file(path, &text, reason)))
        return nullptr;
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
        nodes_.emplace(file,
                       Node{path, st.st_dev, st.st_ino, parent ? parent->depth + 1 : 0, parent});
    } catch (...) {
        config_free(file);
        throw;
    }
    return file;
}

bool TreeReader::files_named(const std::string &path, std::vector<std::string> *files) {
    const std::string dir = directory_of(path);
    const std::string last = path.substr(dir.size());
    if (!has_pattern(last)) {
        files->push_back(path);
        return true;
    }
    glob_t found{};
    const int r =
        glob((escape_pattern(dir) + last).c_str(), GLOB_MARK | GLOB_NOSORT, nullptr, &found);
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
    return r == 0 || r == GLOB_NOMATCH;
}

void TreeReader::expand(ConfigEntry *include) {
    const Node *from = &nodes_.at(include->file);
    const char *where = file_of(include);
    if (!include->value || include->children) {
        config_error("%s:%i: include: needs one path, as in include \"FILE\";", where,
                     include->line);
        refused_ = true;
        return;
    }
    const std::string value = include->value;
    if (is_remote(value)) {
        report_warning(where, include->line,
                       "include \"" + without_user_info(value) +
                           "\": a remote configuration is not fetched; its settings are not "
                           "checked");
        return;
    }
    const std::string path = value[0] == '/' ? value : directory_of(from->name) + value;
    std::vector<std::string> files;
    if (!files_named(path, &files)) {
        config_error("%s:%i: include \"%s\": cannot expand %s", where, include->line, value.c_str(),
                     path.c_str());
        refused_ = true;
        return;
    }
    ConfigEntry *after = include;
    for (const std::string &name : files) {
        if (from->depth + 1 > kMaxIncludeDepth) {
            config_error("%s:%i: include \"%s\": includes nest more than %d deep: %s", where,
                         include->line, value.c_str(), kMaxIncludeDepth,
                         chain_text(from, name).c_str());
            refused_ = true;
            return;
        }
        struct stat st;
        if (stat(name.c_str(), &st) != 0) {
            config_error("%s:%i: include \"%s\": cannot read %s: %s", where, include->line,
                         value.c_str(), name.c_str(), std::strerror(errno));
            refused_ = true;
            continue;
        }
        bool open_already = false;
        for (const Node *n = from; n && !open_already; n = n->parent)
            open_already = n->dev == st.st_dev && n->ino == st.st_ino;
        if (open_already) {
            config_error("%s:%i: include \"%s\": %s is already being read: %s", where,
                         include->line, value.c_str(), name.c_str(),
                         chain_text(from, name).c_str());
            refused_ = true;
            continue;
        }
        std::string reason;
        ConfigFile *file = read_file(name, from, st, &reason);
        if (!file) {
            if (!reason.empty()) {
                config_error("%s:%i: include \"%s\": cannot read %s: %s", where, include->line,
                             value.c_str(), name.c_str(), reason.c_str());
                refused_ = true;
            }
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

ConfigFile *TreeReader::read(const std::string &path, ConfigReadStatus *status) {
    try {
        struct stat st {};
        std::string reason;
        ConfigFile *main = nullptr;
        if ((path == kStandardInputPath ? fstat(STDIN_FILENO, &st) : stat(path.c_str(), &st)) != 0)
            reason = std::strerror(errno);
        else
            main = read_file(path, nullptr, st, &reason);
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
        for (ConfigEntry *e = main->entries; e; e = e->next)
            if (e->name && std::strcmp(e->name, "include") == 0)
                expand(e);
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

ConfigFile *config_read(const std::string &path, ConfigReadStatus *status) {
    return TreeReader().read(path, status);
}

void config_free_all(ConfigFile *files) {
    while (files) {
        ConfigFile *next = files->next;
        config_free(files);
        files = next;
    }
}

} // namespace minihost
