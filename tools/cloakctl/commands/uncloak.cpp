/*
 * uncloak.cpp - `cloakctl uncloak [--ipv6-prefix CIDR]... [-j N] [TEXT...]`:
 * the address or network behind each cloak or cloak mask, found by
 * cloaking candidates with the loaded module and keys (cloak_recovery.h).
 *
 * Every line is read before any is answered, since each search space is
 * scanned once for all of them.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "ban_line.h"
#include "cloak_recovery.h"
#include "command_args.h"
#include "commands.h"
#include "output.h"
#include "search_options.h"

namespace cloakctl {
namespace {

constexpr const char *kCommand = "uncloak";
constexpr const char *kHelp =
    "usage: cloakctl [-c FILE] [-m MODULE]... uncloak [--ipv6-prefix CIDR]... [-j N] [TEXT...]\n"
    "\n"
    "Prints the address or network behind each cloak or cloak mask, one line\n"
    "each, in order, found with the configuration's keys. Each TEXT, or each\n"
    "line of standard input, is one cloak or mask; a NICK!USER@ in front is\n"
    "kept.\n"
    "\n"
    "  C1.C2.C3.IP   the IPv4 address        *.C2.C3.IP   its /24\n"
    "  *.*.C3.IP     its /16                 *:*:C3:IP    its /64, inside a\n"
    "                                                     --ipv6-prefix network\n"
    "\n"
    "A full IPv6 cloak and *:C2:C3:IP cannot be recovered. When components\n"
    "collide and several networks have a cloak, all are printed, separated by\n"
    "a space, with a warning. A line that gives nothing (no match, not a\n"
    "cloak, a host-name cloak) is reported on standard error as\n"
    "\"cloakctl: line N: reason\", gives an empty output line, and makes the\n"
    "exit status 3.\n"
    "\n"
    "options:\n"
    "  --ipv6-prefix CIDR  an IPv6 network (/32 or longer) to search for the\n"
    "                      /64 of *:*:C3:IP masks; may be given several times\n"
    "                      (a /48 is 65,536 candidates, a /32 2^32: minutes)\n"
    "  -j N                search on N worker processes (default: one per\n"
    "                      CPU it may run on); the output is the same for every N\n"
    "  --                  end of options: a later TEXT may start with -\n";

} // namespace

int cmd_uncloak(const Options &options, int argc, char **argv) {
    const char *jobs = nullptr;
    std::vector<const char *> prefixes, texts;
    const int scanned = scan_command_args(
        kCommand, kHelp, argc, argv,
        {{"-j", &jobs, nullptr}, {"--ipv6-prefix", nullptr, nullptr, &prefixes}}, &texts);
    if (scanned != kArgsScanned)
        return scanned;
    SearchOptions search;
    if (const int status = read_search_options(kCommand, jobs, prefixes, &search);
        status != EXIT_OK)
        return status;

    Session session;
    if (const int status = session.start_cloaking(options); status != EXIT_OK)
        return status;
    std::vector<std::string> lines;
    if (const int status = read_input_lines(texts, &lines); status != EXIT_OK)
        return status;

    std::vector<BanLine> cut(lines.size());
    std::vector<std::string_view> hosts(lines.size());
    for (std::size_t k = 0; k < lines.size(); k++) {
        cut[k] = split_ban_line(lines[k]);
        hosts[k] = is_blank(cut[k].rest) ? cut[k].host : std::string_view();
    }
    std::vector<LineRecovery> found;
    std::string error;
    if (!recover_networks(session.host(), hosts, iConf.cloak_prefix, search.hints, search.workers,
                          &found, &error)) {
        std::fprintf(stderr, "cloakctl: uncloak: %s\n", error.c_str());
        return EXIT_WORKER_FAILED;
    }

    use_batch_output();
    bool rejected = false;
    std::string out;
    for (std::size_t k = 0; k < lines.size(); k++) {
        const LineRecovery &line = found[k];
        out.clear();
        if (!is_blank(cut[k].rest)) {
            report_line(k + 1, "more than one field; a line is one cloak or cloak mask",
                        !texts.empty());
            rejected = true;
        } else if (line.outcome != Recovery::Found) {
            report_line(k + 1, recovery_problem(line, ""), !texts.empty());
            rejected = true;
        } else {
            for (const Network &n : line.candidates) {
                if (!out.empty())
                    out += ' ';
                out.append(cut[k].user);
                out += network_text(n);
            }
            if (line.candidates.size() > 1)
                report_line(k + 1,
                            "warning: " + colliding_candidates(line) +
                                " have this cloak (its components collide); all are printed",
                            !texts.empty());
        }
        out += '\n';
        if (!write_output(out))
            break;
    }
    const int status = finish_output();
    if (status != EXIT_OK)
        return status;
    return rejected ? EXIT_REJECTED : EXIT_OK;
}

} // namespace cloakctl
