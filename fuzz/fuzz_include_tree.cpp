/*
 * fuzz_include_tree.cpp - a small file tree, given by the input, through
 * the host's tree reader: nested and glob includes, cycles, fan-outs,
 * links, files too many or too large in all.
 *
 * Input: records, each starting at a line "== NAME" (a file, whose text is
 * every line up to the next record) or "== NAME -> TARGET" (a symbolic
 * link). NAME is at most two components of [a-z0-9._-] (so "d/x.conf"
 * makes the folder d), none of them "." or ".."; the first record is the
 * main file. At most kMaxFiles records are taken; others, and records
 * with other names, are passed over. The tree is made afresh for each
 * input in a scratch folder (in /dev/shm, a file system in memory, when
 * there is one); the working directory is left alone, for libFuzzer's own
 * relative paths.
 *
 * The reader must see nothing but that tree: an include of "/dev/stdin"
 * or of "../../x" would read the machine's files. So the tree stands
 * kFolderDepth folders down inside the scratch folder, and an input is
 * passed over when a file's text holds a token that starts with '/' or
 * more than kFolderDepth "..": every file read lies in the tree, so no
 * path relative to one can climb out of the scratch folder.
 *
 * Properties checked on every input:
 *   - the status and the result agree: a tree exactly when Ok;
 *   - the reports kept stay within the host's limits, and every error and
 *     warning names a file of the tree (or the main file) as its place;
 *   - the files listed start with the main file, each other one brought
 *     in by an include of a file listed before it, and no more of them
 *     than the bound on files read;
 *   - a tree read has every entry's file record in its chain.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cloak_checks.h"
#include "config_tree.h"
#include "config_walk.h"
#include "reports.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxFiles = 24;
constexpr std::size_t kMaxNameLength = 40;

constexpr int kFolderDepth = 4;

fs::path scratch; /* what mkdtemp made */
fs::path tree_root;

bool name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

bool good_component(std::string_view c) {
    if (c.empty() || c == "." || c == "..")
        return false;
    for (const char ch : c)
        if (!name_byte(ch))
            return false;
    return true;
}

bool good_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength)
        return false;
    const std::size_t slash = name.find('/');
    if (slash == std::string_view::npos)
        return good_component(name);
    return good_component(name.substr(0, slash)) && good_component(name.substr(slash + 1));
}

/* The records of an input, in order. */
struct Record {
    std::string name;
    std::string text;   /* a file's text */
    std::string target; /* a link's target; empty for a file */
};

std::vector<Record> records_of(std::string_view input) {
    std::vector<Record> out;
    Record *current = nullptr;
    std::size_t pos = 0;
    while (pos < input.size()) {
        std::size_t end = input.find('\n', pos);
        const bool last = end == std::string_view::npos;
        if (last)
            end = input.size();
        const std::string_view line = input.substr(pos, end - pos);
        pos = last ? input.size() : end + 1;
        if (line.substr(0, 3) == "== ") {
            current = nullptr;
            std::string_view name = line.substr(3);
            std::string_view target;
            if (const std::size_t arrow = name.find(" -> "); arrow != std::string_view::npos) {
                target = name.substr(arrow + 4);
                name = name.substr(0, arrow);
            }
            if (out.size() < kMaxFiles && good_name(name) &&
                (target.empty() || good_name(target))) {
                out.push_back(Record{std::string(name), {}, std::string(target)});
                if (target.empty())
                    current = &out.back();
            }
            continue;
        }
        if (current) {
            current->text.append(line);
            if (!last)
                current->text.push_back('\n');
        }
    }
    return out;
}

void clear_tree() {
    std::error_code ignored;
    for (const auto &entry : fs::directory_iterator(tree_root, ignored))
        fs::remove_all(entry.path(), ignored);
}

/* Makes the tree; the names it holds. */
void make_tree(const std::vector<Record> &records) {
    for (const Record &r : records) {
        const fs::path path = tree_root / r.name;
        std::error_code error;
        if (r.name.find('/') != std::string::npos)
            fs::create_directory(path.parent_path(), error);
        if (fs::symlink_status(path, error).type() != fs::file_type::not_found)
            continue; /* a name given twice, or a folder: the first stands */
        if (!r.target.empty()) {
            /* a target is relative to the link's folder; one that cannot be
             * made is a name passed over */
            if (symlink(r.target.c_str(), path.c_str()) != 0)
                continue;
        } else {
            std::ofstream(path, std::ios::binary) << r.text;
        }
    }
}

/* Whether a text may lead the reader out of the scratch folder. */
bool may_leave(std::string_view text) {
    int climbs = 0;
    for (std::size_t at = text.find(".."); at != std::string_view::npos;
         at = text.find("..", at + 2))
        climbs++;
    if (climbs > kFolderDepth)
        return true;
    for (std::size_t i = 0; i < text.size(); i++)
        if (text[i] == '/' && (i == 0 || std::string_view(" \t\r\n\"{};").find(text[i - 1]) !=
                                             std::string_view::npos))
            return true;
    return false;
}

/* Every file named in a report is a path into the scratch folder. */
bool from_the_tree(const std::string &file) {
    const std::string inside = scratch.string() + "/";
    return file.compare(0, inside.size(), inside) == 0;
}

void check_reports(const std::string &main) {
    std::size_t errors = 0, warnings = 0;
    for (const minihost::Report &r : minihost::reports()) {
        switch (r.kind) {
        case minihost::Report::Kind::ConfigError:
            errors++;
            cloak_fuzz::require(r.format == "%s:%i: %s" && r.arguments.size() == 3,
                                "a tree error without its place", r.text);
            cloak_fuzz::require(from_the_tree(r.arguments[0]), "an error names a file outside",
                                r.text);
            break;
        case minihost::Report::Kind::ParseError:
            errors++;
            cloak_fuzz::require(from_the_tree(r.file) && r.line > 0,
                                "a parse error without its place", r.file);
            break;
        case minihost::Report::Kind::Warning:
            warnings++;
            cloak_fuzz::require(from_the_tree(r.file) && r.line > 0, "a warning without its place",
                                r.text);
            break;
        case minihost::Report::Kind::ReadError:
            errors++;
            cloak_fuzz::require(r.file == main, "a read error about another file", r.file);
            break;
        case minihost::Report::Kind::Log:
            cloak_fuzz::fail("the tree reader logged", r.text);
        }
    }
    cloak_fuzz::require(errors <= minihost::kMaxErrors && warnings <= minihost::kMaxWarnings,
                        "more reports kept than the limits");
}

void check_files(const std::vector<minihost::FileRead> &files, const std::string &main) {
    cloak_fuzz::require(files.size() <= minihost::kMaxFilesRead + 1,
                        "more files read than the bound", std::to_string(files.size()));
    for (std::size_t i = 0; i < files.size(); i++) {
        const minihost::FileRead &f = files[i];
        if (i == 0) {
            cloak_fuzz::require(f.path == main && f.include_file.empty(),
                                "the first file listed is not the main file", f.path);
            continue;
        }
        bool before = false;
        for (std::size_t j = 0; j < i && !before; j++)
            before = files[j].path == f.include_file;
        cloak_fuzz::require(before && f.include_line > 0,
                            "a file listed before the file that included it", f.path);
    }
}

void check_tree(const ConfigFile *tree) {
    std::set<const ConfigFile *> chained;
    for (const ConfigFile *cf = tree; cf; cf = cf->next)
        chained.insert(cf);
    for (const auto [list, e] : minihost::top_entries(tree))
        cloak_fuzz::require(chained.count(e->file) == 1, "an entry's file is not in the chain",
                            e->name ? e->name : "");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string dir = (base / "fuzz_include_tree_XXXXXX").string();
    cloak_fuzz::require(mkdtemp(dir.data()) != nullptr, "cannot make a scratch folder", dir);
    scratch = dir;
    tree_root = scratch;
    for (int i = 0; i < kFolderDepth; i++)
        tree_root /= "t";
    fs::create_directories(tree_root);
    /* the scratch folder goes when the run ends */
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<Record> records =
        records_of(std::string_view(reinterpret_cast<const char *>(data), size));
    if (records.empty())
        return 0;
    for (const Record &r : records)
        if (may_leave(r.text))
            return 0;
    clear_tree();
    make_tree(records);
    const std::string main = (tree_root / records[0].name).string();

    minihost::reports_clear();
    minihost::ConfigReadStatus status;
    std::vector<minihost::FileRead> files;
    ConfigFile *tree = minihost::config_read(main, &status, &files);
    cloak_fuzz::require((tree != nullptr) == (status == minihost::ConfigReadStatus::Ok),
                        "the status and the result disagree");
    check_reports(main);
    if (status != minihost::ConfigReadStatus::Unreadable &&
        status != minihost::ConfigReadStatus::OutOfMemory && !files.empty())
        check_files(files, main);
    if (tree)
        check_tree(tree);
    minihost::config_free_all(tree);
    minihost::reports_clear();
    return 0;
}
