/*
 * genkeys.cpp - `cloakctl genkeys [--output FILE [--owner USER[:GROUP]]]`:
 * a set::cloak-keys block with three new keys, ready to paste into the
 * configuration or, with --output, in a new file of its own that only its
 * owner may read, to be included. The module, loaded with the new block
 * alone, gives their key checksum, as `checksum` prints it once they are
 * in place; no configuration is read.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/command_args.h"
#include "cli/diagnostic.h"
#include "cli/file_owner.h"
#include "cli/json_output.h"
#include "cli/output.h"
#include "cli/quoted_text.h"
#include "cli/secret_file.h"
#include "commands.h"
#include "config/random_key.h"
#include "config/session.h"
#include "secret_wipe.h"

namespace cloakctl {
namespace {

constexpr const char *kCommand = "genkeys";
constexpr OptionRow kRows[] = {
    {0, "output", "FILE", Takes::Value,
     "write the block to FILE, a new file with mode 0600 (an existing FILE is "
     "refused, not overwritten), and print the include line to add to the "
     "daemon's configuration; a path with control bytes is refused, as no "
     "include line can name it"},
    {.letter = 0,
     .name = "owner",
     .value = "USER[:GROUP]",
     .takes = Takes::Value,
     .help = "give FILE to USER (a name or a number), and to GROUP, or with USER: to "
             "USER's login group, as chown(1) does: the daemon's user, when genkeys "
             "runs as root",
     .nested = true},
    {0, "json", "", Takes::Nothing,
     "print one JSON object instead: {\"keys\": [three keys], \"block\", "
     "\"key_checksum\"}, or with --output {\"file\", \"include\", \"key_checksum\"} "
     "(the keys only in FILE); the checksum is not repeated on standard error"},
};

} // namespace

const CommandTable kGenkeysTable = {
    .name = kCommand,
    .globals = "[-m MODULE]...",
    .rows = kRows,
    .operands = {"", ""},
    .summary = "a set::cloak-keys block with three new random keys",
    .about = "Prints a set { cloak-keys { ... }; }; block with three new keys from the\n"
             "operating system's cryptographic random source (getrandom). Each key has\n"
             "48 characters mixing upper case, lower case and digits, and the three\n"
             "differ, so the block passes configtest. Use the same three keys, in the\n"
             "same order, on every server of the network, and keep them secret.\n"
             "\n"
             "The key checksum of the new keys, as checksum will print it, follows on\n"
             "standard error, with --output too (standard output then holds only the\n"
             "include line).\n",
};

namespace {

constexpr int kKeyCount = 3;

bool distinct(const std::string keys[kKeyCount]) {
    return keys[0] != keys[1] && keys[1] != keys[2] && keys[0] != keys[2];
}

/* Built in place, in one buffer reserved up front, so that no temporary or
 * reallocation leaves a copy of a key in freed memory: the caller wipes this
 * one buffer. */
std::string keys_block(const std::string keys[kKeyCount]) {
    constexpr std::string_view kHead =
        "# New cloak keys from cloakctl genkeys. Use the same three keys, in the\n"
        "# same order, on every server of your network, and keep them secret.\n"
        "set {\n"
        "    cloak-keys {\n";
    constexpr std::string_view kKeyOpen = "        \"";
    constexpr std::string_view kKeyClose = "\";\n";
    constexpr std::string_view kTail = "    };\n"
                                       "};\n";
    std::size_t size = kHead.size() + kTail.size();
    for (int i = 0; i < kKeyCount; i++)
        size += kKeyOpen.size() + keys[i].size() + kKeyClose.size();
    std::string block;
    block.reserve(size);
    block.append(kHead);
    for (int i = 0; i < kKeyCount; i++) {
        block.append(kKeyOpen);
        block.append(keys[i]);
        block.append(kKeyClose);
    }
    block.append(kTail);
    return block;
}

bool has_control_bytes(std::string_view text) {
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte == 0x7f)
            return true;
    }
    return false;
}

/* The path as a quoted text of the configuration: " and \ escaped with a
 * backslash, as the parser reads them back. */
std::string config_quoted(std::string_view path) {
    std::string out = "\"";
    for (const char ch : path) {
        if (ch == '"' || ch == '\\')
            out += '\\';
        out += ch;
    }
    return out + '"';
}

int unnameable(const std::string &path) {
    diagnose(kCommand, cloakctl::quoted(path) + ": a path with control bytes cannot be named in an "
                                                "include line; choose another");
    return EXIT_USAGE;
}

/* Where the include line will point: the absolute path, made before the
 * file is, so that a path no include can name is refused before anything
 * is written. */
bool absolute_path(const char *path, std::string *out) {
    if (path[0] == '/') {
        *out = path;
        return true;
    }
    char *cwd = getcwd(nullptr, 0);
    if (!cwd)
        return false;
    *out = std::string(cwd) + "/" + path;
    std::free(cwd);
    return true;
}

int write_failed(const char *path, int error) {
    diagnose(kCommand, "cannot write " + quoted(path) + ": " + std::strerror(error));
    return EXIT_USAGE;
}

/* The name the include line gives the new file: false, with the file
 * taken away again, when no include can name it (a control byte in the
 * resolved path, where a link in it points at such a name). */
bool include_name(const char *path, const std::string &fallback, std::string *shown) {
    char *absolute = realpath(path, nullptr);
    *shown = absolute ? absolute : fallback;
    std::free(absolute);
    if (!has_control_bytes(*shown))
        return true;
    unlink(path);
    return false;
}

/* The include line names the file absolutely: an include is read relative
 * to the file that holds it, which need not be where genkeys ran. The
 * checksum goes to standard error, as without --output, so that standard
 * output can be added to the configuration as it is. */
int print_include_line(const char *path, const std::string &fallback) {
    std::string shown;
    if (!include_name(path, fallback, &shown))
        return unnameable(shown);
    write_output("include " + config_quoted(shown) + ";\n");
    return finish_output();
}

/* The module's checksum of the new keys, from the block alone. */
int new_key_checksum(const Options &options, const std::string &block, std::string *checksum) {
    Session session;
    int status = session.use_config_text("the new keys", block);
    if (status == EXIT_OK)
        status = session.load_modules(options);
    if (status == EXIT_OK)
        status = session.test_config();
    if (status == EXIT_OK)
        status = session.run_config();
    if (status != EXIT_OK)
        return status;
    const char *text = session.host().key_checksum();
    if (!text) {
        diagnose("no module has installed a checksum callback");
        return EXIT_CONFIG;
    }
    *checksum = text;
    return EXIT_OK;
}

} // namespace

/* --json: the object written, then every copy of a key in it wiped. */
int print_json(nlohmann::json object) {
    std::string text = json_line(object);
    write_output(text);
    minihost::wipe_secret(text);
    if (object.contains("keys"))
        for (nlohmann::json &key : object["keys"])
            minihost::wipe_secret(key.get_ref<std::string &>());
    if (object.contains("block"))
        minihost::wipe_secret(object["block"].get_ref<std::string &>());
    return finish_output();
}

/* --json --output: the file and its include line, as print_include_line
 * names them. */
int print_json_include(const char *path, const std::string &fallback, const std::string &checksum) {
    std::string shown;
    if (!include_name(path, fallback, &shown))
        return unnameable(shown);
    return print_json({{"file", shown},
                       {"include", "include " + config_quoted(shown) + ";"},
                       {"key_checksum", checksum}});
}

int cmd_genkeys(const Options &options, const CommandArgs &args) {
    const char *output = args.value("--output");
    const char *owner_text = args.value("--owner");
    const bool json = args.given("--json");
    if (output && !*output)
        return command_usage_error(kCommand, "--output needs a FILE");
    if (output && std::string_view(output) == "-")
        return command_usage_error(kCommand, "--output needs a FILE; without it the block goes "
                                             "to standard output");
    FileOwner owner;
    if (owner_text) {
        std::string error;
        if (!output)
            return command_usage_error(kCommand, "--owner needs --output FILE");
        if (!parse_owner(owner_text, &owner, &error))
            return command_usage_error(kCommand, "--owner " + quoted(owner_text) + ": " + error);
    }
    std::string absolute;
    if (output) {
        if (!absolute_path(output, &absolute))
            return write_failed(output, errno);
        if (has_control_bytes(output))
            return unnameable(output);
        if (has_control_bytes(absolute))
            return command_usage_error(kCommand, "the working directory's path has control "
                                                 "bytes, which no include line can name; give "
                                                 "--output an absolute FILE");
    }

    std::string keys[kKeyCount];
    do {
        for (std::string &key : keys) {
            if (!random_key(&key)) {
                diagnose(std::string("cannot get random bytes: ") + std::strerror(errno));
                for (std::string &k : keys)
                    minihost::wipe_secret(k);
                return EXIT_USAGE;
            }
        }
    } while (!distinct(keys));

    std::string block = keys_block(keys);
    nlohmann::json keys_json = nlohmann::json::array();
    if (json && !output)
        for (const std::string &k : keys)
            keys_json.push_back(k);
    for (std::string &k : keys)
        minihost::wipe_secret(k);
    std::string checksum;
    int status = new_key_checksum(options, block, &checksum);
    if (status != EXIT_OK) {
        minihost::wipe_secret(block);
        for (nlohmann::json &key : keys_json)
            minihost::wipe_secret(key.get_ref<std::string &>());
        return status;
    }
    if (json && !output) {
        nlohmann::json object = {{"keys", std::move(keys_json)}, {"block", std::move(block)}};
        object["key_checksum"] = checksum;
        minihost::wipe_secret(block);
        return print_json(std::move(object));
    }
    if (output) {
        std::string error;
        const bool written = write_secret_file(output, block, owner, &error);
        minihost::wipe_secret(block);
        if (!written) {
            diagnose(kCommand, error);
            return EXIT_USAGE;
        }
        status = json ? print_json_include(output, absolute, checksum)
                      : print_include_line(output, absolute);
        /* --json gives the checksum in its object */
        if (json)
            return status;
    } else {
        write_output(block);
        minihost::wipe_secret(block);
        status = finish_output();
    }
    if (status == EXIT_OK)
        diagnose(kCommand, "key checksum " + checksum);
    return status;
}

} // namespace cloakctl
