/*
 * key_hygiene.cpp - published keys, placeholders, short keys, open files.
 */
#include "config/key_hygiene.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "config_walk.h"
#include "reports.h"

namespace cloakctl {
namespace {

/* Every quoted text that could be a key in the examples, README and man
 * page, gathered at build time (published_keys.cmake). */
constexpr std::string_view kPublishedKeys[] = {
#include "published_keys.inc"
};

/* Texts that no one would pick as a secret: a key containing one of them,
 * letter case aside, is a placeholder. */
constexpr std::string_view kPlaceholders[] = {
    "example",     "changeme",  "change-me", "change_me", "secret",  "password", "passw0rd",
    "placeholder", "replaceme", "yourkey",   "samplekey", "testkey", "dummy",
};

// Ends the published and placeholder warnings alike, so both state the same consequence and
// remedy.
constexpr const char *kWhy = "whoever knows the keys recovers an IPv4 address from its cloak in "
                             "milliseconds; make new keys with cloakctl genkeys";

// Changes only the ASCII letters A-Z, whatever the locale; other bytes, UTF-8 included, pass
// through untouched.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Looks for a substring, so "MySecret2024Key" counts as a placeholder because its lowered form
// contains "secret". Only the key is lowered here: an entry of kPlaceholders with a capital letter
// would never match.
bool is_placeholder(std::string_view key) {
    const std::string low = lowered(key);
    return std::any_of(std::begin(kPlaceholders), std::end(kPlaceholders),
                       [&](std::string_view p) { return low.find(p) != std::string::npos; });
}

// Unlike is_placeholder, this compares the whole key and its letter case: a published key with one
// character changed is not found.
bool is_documented(std::string_view key) {
    return std::find(std::begin(kPublishedKeys), std::end(kPublishedKeys), key) !=
           std::end(kPublishedKeys);
}

/* A path as it may be pasted into a shell. */
std::string shell_word(const std::string &path) {
    // An empty path is not plain, so it comes back as '' and still stands as one word in the
    // command.
    const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::strchr("/._-+,:@%", c) != nullptr;
    });
    if (plain)
        return path;
    std::string out = "'";
    // A single quote cannot stand inside single quotes, so each one closes the quoting, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for (const char c : path)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Gives "" rather than null when the entry has no file or file name, so callers can build a
// std::string from the result.
const char *file_of(const ConfigEntry *ce) {
    return ce->file && ce->file->filename ? ce->file->filename : "";
}

void warn(const ConfigEntry *ce, const std::string &text) {
    minihost::report_warning(file_of(ce), ce->line, "set::cloak-keys: " + text);
}

// Names the key by its position in the block, counted from 1, and never quotes its text. A null
// name is checked as an empty key and draws the length warning.
void check_key(const ConfigEntry *key, int number) {
    const std::string_view text = key->name ? key->name : "";
    const std::string which = "(key " + std::to_string(number) + ") ";
    // Published is tested first, so a published key that also contains a placeholder word gets
    // only the more exact of the two warnings.
    if (is_documented(text))
        warn(key, which +
                      "is published: it stands in the examples or documentation of "
                      "cloak_md5; " +
                      kWhy);
    else if (is_placeholder(text))
        warn(key, which + "is a placeholder, not a secret; " + kWhy);
    // Independent of the tests above: an unpublished "changeme", 8 characters against the minimum
    // of 16, is reported both as a placeholder and as short.
    if (text.size() < kMinSecretKeyLength)
        warn(key, which + "is shorter than " + std::to_string(kMinSecretKeyLength) +
                      " characters, easier to guess; cloakctl genkeys makes keys of 48");
    // For example, the keys "a:b" and "c" join to "a:b:c", and so do "a" and "b:c".
    if (text.find(':') != std::string_view::npos)
        warn(key, which + "contains ':', which joins the keys in the key checksum: servers "
                          "whose keys differ can then show the same checksum");
}

void check_file(const ConfigEntry *block) {
    struct stat st;
    // A file that cannot be examined, or a block without a file name, gets no warning. Any single
    // permission bit for others is enough: 0640 passes, 0644 and 0641 do not. stat follows
    // symbolic links, so the mode is that of the target.
    if (stat(file_of(block), &st) != 0 || (st.st_mode & S_IRWXO) == 0)
        return;
    // The mask leaves at most four octal digits, which fit the buffer with their terminator.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    warn(block, "other users have access to " + std::string(file_of(block)) + " (mode " + mode +
                    "), which holds the keys; keep them secret with: chmod o-rwx " +
                    shell_word(file_of(block)));
}

} // namespace

void check_key_hygiene(const ConfigFile *config) {
    std::set<std::string> files_checked;
    // insert reports true only for a name not seen before, so a file with several keys blocks is
    // checked once, at its first block.
    for (const auto [list, block] : minihost::set_entries(config, "cloak-keys")) {
        /* the file's warning stands on the block's line, above its keys:
         * the reports come in the order of the lines they name */
        if (files_checked.insert(file_of(block)).second)
            check_file(block);
        // Numbering restarts in each block, so a key number means something only together with the
        // reported file and line.
        int number = 0;
        for (const ConfigEntry *key = block->children; key; key = key->next)
            check_key(key, ++number);
    }
}

// Session hands these texts to ReportPrinter::hide. Values are collected beside names because
// either may hold a key; duplicates are kept, which does not affect masking.
std::vector<std::string> configured_keys(const ConfigFile *config) {
    std::vector<std::string> keys;
    for (const auto [list, block] : minihost::set_entries(config, "cloak-keys"))
        for (const ConfigEntry *key = block->children; key; key = key->next)
            for (const char *text : {key->name, key->value})
                if (text && *text)
                    keys.emplace_back(text);
    return keys;
}

} // namespace cloakctl
