/*
 * redact.cpp - `cloakctl redact [--hosts] [--stats] [FILE...]`: a log with
 * the network's own cloaks in place of its addresses, so that what it
 * shows is what channel operators see and ban.
 *
 * Each FILE (standard input without one) is a stream of its own, read in
 * fixed blocks and redacted as it comes (see redactor.h), so memory stays
 * flat whatever the input, a single line of any length included. A FILE
 * that cannot be read is reported and the others are still done.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command_args.h"
#include "commands.h"
#include "output.h"
#include "quoted_text.h"
#include "redactor.h"

namespace cloakctl {
namespace {

constexpr const char *kCommand = "redact";
constexpr const char *kHelp =
    "usage: cloakctl [-c FILE] [-m MODULE]... redact [--hosts] [--stats] [FILE...]\n"
    "\n"
    "Copies each FILE (standard input without one) to standard output with\n"
    "every IPv4 and IPv6 address replaced by its cloak, as the daemon would\n"
    "show a client at that address. Every other byte is copied as it is.\n"
    "\n"
    "An address is a run of 0-9 A-F a-f . : that touches no letter, digit or\n"
    "_ and is an address as a whole, or after taking off one leading ':', up\n"
    "to three ending '.' or ':' (a sentence end), or for IPv4 a \":PORT\".\n"
    "\"[ADDR]\" and \"[ADDR]:PORT\" are found too. These stay as they are:\n"
    "1.2.3.4.5, 256.1.2.3, 12:34:56, v1.2.3.4, 2001:db8::1::2, and \"::\"\n"
    "outside brackets.\n"
    "\n"
    "options:\n"
    "  --hosts   also replace the host of each nick!user@host by the cloak\n"
    "            the daemon would show for it (with cloak-method ip, a host\n"
    "            name gets the cloak of a client without an address, as in\n"
    "            cloak)\n"
    "  --stats   write the numbers of IPv4, IPv6 and host texts replaced to\n"
    "            standard error\n"
    "\n"
    "A FILE that cannot be read is reported, the others are still done, and\n"
    "the exit status is 2.\n";

constexpr std::size_t kBlockSize = 1 << 16;

const char *cloak_of(void *host, const char *text, const char *ip) {
    return static_cast<minihost::Host *>(host)->cloak(text, ip);
}

class RedactRun {
  public:
    RedactRun(minihost::Host &host, bool hosts)
        : redactor_(is_valid_ip, cloak_of, &host, hosts), block_(kBlockSize) {
        out_.reserve(2 * kBlockSize);
    }

    const RedactCounts &counts() const { return redactor_.counts(); }

    /* One stream; false when it could not be read to its end (reported).
     * *write_failed is set once standard output has failed. */
    bool stream(int fd, const std::string &name, bool *write_failed) {
        bool read_ok = true;
        while (true) {
            const ssize_t n = read(fd, block_.data(), block_.size());
            if (n == 0)
                break;
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                std::fprintf(stderr, "cloakctl: cannot read %s: %s\n", name.c_str(),
                             std::strerror(errno));
                read_ok = false;
                break;
            }
            redactor_.feed(std::string_view(block_.data(), static_cast<std::size_t>(n)), &out_);
            if (!flush()) {
                *write_failed = true;
                return read_ok;
            }
        }
        redactor_.finish(&out_);
        if (!flush())
            *write_failed = true;
        return read_ok;
    }

  private:
    bool flush() {
        const bool ok = write_output(out_);
        out_.clear();
        return ok;
    }

    Redactor redactor_;
    std::vector<char> block_;
    std::string out_;
};

void print_stats(const RedactCounts &counts) {
    std::fprintf(stderr, "cloakctl: redact: replaced IPv4 %llu, IPv6 %llu, hosts %llu\n",
                 counts.ipv4, counts.ipv6, counts.hosts);
}

} // namespace

int cmd_redact(const Options &options, int argc, char **argv) {
    bool hosts = false;
    bool stats = false;
    std::vector<const char *> files;
    const int scanned =
        scan_command_args(kCommand, kHelp, argc, argv,
                          {{"--hosts", nullptr, &hosts}, {"--stats", nullptr, &stats}}, &files);
    if (scanned != kArgsScanned)
        return scanned;

    Session session;
    if (const int status = session.start_cloaking(options); status != EXIT_OK)
        return status;
    use_batch_output();
    RedactRun run(session.host(), hosts);

    bool unreadable = false;
    bool write_failed = false;
    if (files.empty()) {
        unreadable = !run.stream(STDIN_FILENO, "standard input", &write_failed);
    } else {
        for (const char *path : files) {
            if (write_failed)
                break;
            const int fd = open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                std::fprintf(stderr, "cloakctl: cannot read %s: %s\n", quoted(path).c_str(),
                             std::strerror(errno));
                unreadable = true;
                continue;
            }
            unreadable = !run.stream(fd, quoted(path), &write_failed) || unreadable;
            close(fd);
        }
    }
    const int status = finish_output();
    if (stats)
        print_stats(run.counts());
    if (status != EXIT_OK)
        return status;
    return unreadable ? EXIT_USAGE : EXIT_OK;
}

} // namespace cloakctl
