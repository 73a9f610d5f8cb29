/*
 * genkeys.cpp - `cloakctl genkeys [--output FILE]`: a set::cloak-keys
 * block with three new keys, ready to paste into the configuration or, with
 * --output, in a new file of its own that only its owner may read, to be
 * included. It needs neither the module nor a configuration.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "command_args.h"
#include "commands.h"
#include "output.h"
#include "quoted_text.h"
#include "random_key.h"

namespace cloakctl {
namespace {

constexpr const char *kCommand = "genkeys";
constexpr const char *kHelp =
    "usage: cloakctl genkeys [--output FILE]\n"
    "\n"
    "Prints a set { cloak-keys { ... }; }; block with three new keys from the\n"
    "operating system's cryptographic random source (getrandom). Each key has\n"
    "48 characters mixing upper case, lower case and digits, and the three\n"
    "differ, so the block passes configtest. Use the same three keys, in the\n"
    "same order, on every server of the network, and keep them secret.\n"
    "\n"
    "options:\n"
    "  --output FILE  write the block to FILE, a new file with mode 0600 (an\n"
    "                 existing FILE is refused, not overwritten), and print the\n"
    "                 include line to add to the daemon's configuration\n";

constexpr int kKeyCount = 3;

bool distinct(const std::string keys[kKeyCount]) {
    return keys[0] != keys[1] && keys[1] != keys[2] && keys[0] != keys[2];
}

void wipe(std::string &text) {
    explicit_bzero(text.data(), text.size());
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

int write_failed(const char *path, int error) {
    std::fprintf(stderr, "cloakctl: genkeys: cannot write %s: %s\n", quoted(path).c_str(),
                 std::strerror(error));
    return EXIT_USAGE;
}

/* O_EXCL: an existing file, or a link planted where it should be, is never
 * written through. The mode is set again after creation so the umask cannot
 * leave it other than 0600. */
int write_block_file(const char *path, const std::string &block) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (errno == EEXIST) {
            std::fprintf(stderr, "cloakctl: genkeys: %s exists; it is not overwritten\n",
                         quoted(path).c_str());
            return EXIT_USAGE;
        }
        return write_failed(path, errno);
    }
    int error = fchmod(fd, 0600) != 0 ? errno : 0;
    for (std::size_t done = 0; error == 0 && done < block.size();) {
        const ssize_t n = write(fd, block.data() + done, block.size() - done);
        if (n < 0 && errno != EINTR)
            error = errno;
        else if (n > 0)
            done += static_cast<std::size_t>(n);
    }
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        unlink(path);
        return write_failed(path, error);
    }
    return EXIT_OK;
}

/* The include line names the file absolutely: an include is read relative
 * to the file that holds it, which need not be where genkeys ran. */
int print_include_line(const char *path) {
    char *absolute = realpath(path, nullptr);
    const std::string shown = absolute ? absolute : path;
    std::free(absolute);
    write_output("include \"" + shown + "\";\n");
    return finish_output();
}

} // namespace

int cmd_genkeys(const Options &, int argc, char **argv) {
    const char *output = nullptr;
    std::vector<const char *> operands;
    const int scanned =
        scan_command_args(kCommand, kHelp, argc, argv, {{"--output", &output, nullptr}}, &operands);
    if (scanned != kArgsScanned)
        return scanned;
    if (!operands.empty())
        return command_usage_error(kCommand, "takes no arguments");
    if (output && !*output)
        return command_usage_error(kCommand, "--output needs a FILE");

    std::string keys[kKeyCount];
    do {
        for (std::string &key : keys) {
            if (!random_key(&key)) {
                std::fprintf(stderr, "cloakctl: cannot get random bytes: %s\n",
                             std::strerror(errno));
                for (std::string &k : keys)
                    wipe(k);
                return EXIT_USAGE;
            }
        }
    } while (!distinct(keys));

    std::string block = keys_block(keys);
    for (std::string &k : keys)
        wipe(k);
    int status;
    if (output) {
        status = write_block_file(output, block);
        wipe(block);
        if (status == EXIT_OK)
            status = print_include_line(output);
    } else {
        write_output(block);
        wipe(block);
        status = finish_output();
    }
    return status;
}

} // namespace cloakctl
