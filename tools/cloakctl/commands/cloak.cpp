/*
 * cloak.cpp - `cloakctl cloak [--ip ADDR] [--pair] [TEXT...]`: the cloak
 * of each client as the daemon would show it.
 *
 * Without TEXT, standard input is a stream of clients, one per line, and
 * every input line gives exactly one output line so that outputs stay
 * aligned with inputs; a line that cannot be cloaked is reported and gives
 * an empty line. Lines are read with getline into one reused buffer and
 * the texts copied into reused strings, so memory stays flat however long
 * the input is.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command_args.h"
#include "commands.h"
#include "input_line.h"
#include "ip_address.h"
#include "output.h"
#include "quoted_text.h"

namespace cloakctl {
namespace {

constexpr const char *kCommand = "cloak";
constexpr const char *kHelp =
    "usage: cloakctl [-c FILE] [-m MODULE]... cloak [--ip ADDR] [--pair] [TEXT...]\n"
    "\n"
    "Prints the cloak of each client, one line each, in order, as the daemon\n"
    "would show it with the configuration.\n"
    "\n"
    "Each TEXT is a client's host name or address. Without TEXT, each line of\n"
    "standard input is one client: TEXT, or TEXT and IP separated by white\n"
    "space; a trailing CR is ignored, and an empty line is the empty host\n"
    "text. The client's IP address (which cloak-method ip cloaks) is --ip ADDR,\n"
    "else the line's IP, else TEXT itself when it is an IPv4 or IPv6 address,\n"
    "else none.\n"
    "\n"
    "Every input line gives one output line. A line that cannot be cloaked (a\n"
    "NUL byte, more than two fields, an IP that is not an address) is reported\n"
    "on standard error as \"cloakctl: line N: reason\", gives an empty output\n"
    "line, and makes the exit status 3.\n"
    "\n"
    "options:\n"
    "  --ip ADDR   the IP address of every client\n"
    "  --pair      print the input, a tab and the cloak on each line\n"
    "  --          end of options: a later TEXT may start with -\n";

class Cloaker {
  public:
    Cloaker(minihost::Host &host, const char *forced_ip, bool pair)
        : host_(host), forced_ip_(forced_ip), pair_(pair) {}

    bool pairs() const { return pair_; }

    /* Writes one output line; false once standard output has failed.
     * input is only shown with --pair. */
    bool client(const std::string &input, const std::string &text, const char *ip) {
        const char *client_ip = forced_ip_ ? forced_ip_ : ip;
        if (!client_ip && ip_family(text) != 0)
            client_ip = text.c_str();
        const char *cloak = host_.cloak(text.c_str(), client_ip);
        if (pair_) {
            write_output(input);
            write_output("\t");
        }
        write_output(cloak ? cloak : "");
        return write_output("\n");
    }

  private:
    minihost::Host &host_;
    const char *forced_ip_;
    bool pair_;
};

int cloak_arguments(Cloaker &cloaker, const std::vector<const char *> &texts) {
    std::string text;
    for (const char *arg : texts) {
        text = arg;
        if (!cloaker.client(text, text, nullptr))
            break;
    }
    return finish_output();
}

int cloak_stream(Cloaker &cloaker) {
    char *buf = nullptr;
    std::size_t capacity = 0;
    std::string input, text, ip, error;
    unsigned long long line_number = 0;
    bool rejected = false;
    bool output_failed = false;
    ssize_t n;
    while ((n = getline(&buf, &capacity, stdin)) != -1) {
        line_number++;
        std::string_view line(buf, static_cast<std::size_t>(n));
        if (!line.empty() && line.back() == '\n')
            line.remove_suffix(1);
        InputLine parsed;
        if (!parse_input_line(line, &parsed, &error)) {
            std::fprintf(stderr, "cloakctl: line %llu: %s\n", line_number, error.c_str());
            rejected = true;
            if (!write_output("\n")) {
                output_failed = true;
                break;
            }
            continue;
        }
        text.assign(parsed.text);
        ip.assign(parsed.ip);
        if (cloaker.pairs()) {
            input.assign(parsed.text);
            if (parsed.has_ip) {
                input += ' ';
                input += parsed.ip;
            }
        }
        if (!cloaker.client(input, text, parsed.has_ip ? ip.c_str() : nullptr)) {
            output_failed = true;
            break;
        }
    }
    const int read_errno = errno;
    const bool read_failed = !output_failed && std::ferror(stdin);
    std::free(buf);

    const int status = finish_output();
    if (status != EXIT_OK)
        return status;
    if (read_failed) {
        std::fprintf(stderr, "cloakctl: cannot read standard input: %s\n",
                     std::strerror(read_errno));
        return EXIT_USAGE;
    }
    return rejected ? EXIT_REJECTED : EXIT_OK;
}

} // namespace

int cmd_cloak(const Options &options, int argc, char **argv) {
    const char *forced_ip = nullptr;
    bool pair = false;
    std::vector<const char *> texts;
    const int scanned =
        scan_command_args(kCommand, kHelp, argc, argv,
                          {{"--ip", &forced_ip, nullptr}, {"--pair", nullptr, &pair}}, &texts);
    if (scanned != kArgsScanned)
        return scanned;
    if (forced_ip && ip_family(forced_ip) == 0)
        return command_usage_error(kCommand,
                                   "--ip " + quoted(forced_ip) + " is not an IPv4 or IPv6 address");

    Session session;
    if (const int status = session.start_cloaking(options); status != EXIT_OK)
        return status;
    Cloaker cloaker(session.host(), forced_ip, pair);
    if (!texts.empty())
        return cloak_arguments(cloaker, texts);
    use_batch_output();
    return cloak_stream(cloaker);
}

} // namespace cloakctl
