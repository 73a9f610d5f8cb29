/*
 * rekey.cpp - `cloakctl [-c OLD] rekey --to NEW [--ipv6-prefix CIDR]...
 * [-j N] [TEXT...]`: a ban list written for the cloaks of the old keys,
 * rewritten for the cloaks of the new ones.
 *
 * The module holds one key set, so the configurations are loaded one
 * after the other, each tested as the daemon would: NEW is tested first,
 * so that a NEW the daemon would refuse fails before any search; then OLD
 * finds the network behind every cloak (cloak_recovery.h) and is
 * unloaded; then NEW cloaks those networks. A ban is never dropped: a
 * line that cannot be translated is written unchanged, and reported when
 * it held a cloak.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "ban_line.h"
#include "candidate_cloak.h"
#include "cloak_recovery.h"
#include "command_args.h"
#include "commands.h"
#include "diagnostic.h"
#include "output.h"
#include "search_options.h"

namespace cloakctl {
namespace {

constexpr const char *kCommand = "rekey";
constexpr const char *kHelp =
    "usage: cloakctl [-c OLD] [-m MODULE]... rekey --to NEW [--ipv6-prefix CIDR]... [-j N]\n"
    "                [TEXT...]\n"
    "\n"
    "Rewrites a ban list for new cloak keys. Each TEXT, or each line of\n"
    "standard input, is a ban mask or a cloak; in the mask (the line's first\n"
    "field) the host part, after the last @, is translated from its cloak under\n"
    "the keys of OLD (-c) to the cloak of the same address or network under\n"
    "the keys of NEW, and the rest of the line is kept as it is:\n"
    "\n"
    "  C1.C2.C3.IP  the new cloak of the address    *.C2.C3.IP  *.C2'.C3'.IP\n"
    "  *.*.C3.IP    *.*.C3'.IP                      *:*:C3:IP   *:*:C3':IP, for\n"
    "                                               a /64 in a --ipv6-prefix\n"
    "\n"
    "A line that holds no cloak (an address, a host mask, a comment) is written\n"
    "unchanged. A line with a cloak that cannot be translated (a host-name\n"
    "cloak, a full IPv6 cloak or *:C2:C3:IP, a cloak no address has under the\n"
    "old keys, one that several networks have and that they would translate\n"
    "differently) is written unchanged too, reported on standard error as\n"
    "\"cloakctl: line N: reason\", and makes the exit status 3. No line is\n"
    "ever dropped. Both configurations are tested as the daemon would; NEW\n"
    "must pass.\n"
    "\n"
    "options:\n"
    "  --to NEW            the configuration with the new keys (required)\n"
    "  --ipv6-prefix CIDR  an IPv6 network (/32 or longer) to search for the\n"
    "                      /64 of *:*:C3:IP masks; may be given several times\n"
    "  -j N                search on N worker processes (default: one per\n"
    "                      CPU it may run on); the output is the same for every N\n"
    "  --                  end of options: a later TEXT may start with -\n";

/* The configuration test alone, as the daemon runs it before it starts. */
int test_only(const Options &options) {
    Session session;
    int status = session.read_config(options);
    if (status == EXIT_OK)
        status = session.load_modules(options);
    if (status == EXIT_OK && (status = session.test_config()) != EXIT_OK)
        write_diagnostic(verdict_line(options.config_path, Verdict::NotValid));
    return status;
}

/* The host part for a network's cloak under the loaded keys, in the shape
 * of the old one; false when the module gave no address cloak. */
bool translate(minihost::Host &host, const IpCloak &shape, const Network &n, std::string *out) {
    std::uint32_t c[3];
    if (!cloak_candidate(host, network_address(n).c_str(), n.family, c))
        return false;
    const char sep = n.family == 4 ? '.' : ':';
    char text[64];
    if (shape.given[0])
        std::snprintf(text, sizeof text, "%X%c%X%c%X%cIP", c[0], sep, c[1], sep, c[2], sep);
    else if (shape.given[1])
        std::snprintf(text, sizeof text, "*%c%X%c%X%cIP", sep, c[1], sep, c[2], sep);
    else
        std::snprintf(text, sizeof text, "*%c*%c%X%cIP", sep, sep, c[2], sep);
    *out = text;
    return true;
}

std::string listed(const std::vector<Network> &candidates) {
    std::string text;
    for (const Network &n : candidates)
        text += (text.empty() ? "" : " ") + network_text(n);
    return text;
}

} // namespace

int cmd_rekey(const Options &options, int argc, char **argv) {
    const char *to = nullptr;
    const char *jobs = nullptr;
    std::vector<const char *> prefixes, texts;
    const int scanned = scan_command_args(kCommand, kHelp, argc, argv,
                                          {{"--to", &to, nullptr},
                                           {"-j", &jobs, nullptr},
                                           {"--ipv6-prefix", nullptr, nullptr, &prefixes}},
                                          &texts);
    if (scanned != kArgsScanned)
        return scanned;
    if (!to)
        return command_usage_error(kCommand, "needs --to NEW, the configuration with the new keys");
    SearchOptions search;
    if (const int status = read_search_options(kCommand, jobs, prefixes, &search);
        status != EXIT_OK)
        return status;
    Options new_options = options;
    new_options.config_path = to;
    if (const int status = test_only(new_options); status != EXIT_OK)
        return status;

    std::vector<std::string> lines;
    std::vector<BanLine> cut;
    std::vector<LineRecovery> found;
    {
        Session old_keys;
        if (const int status = old_keys.start_cloaking(options); status != EXIT_OK)
            return status;
        if (const int status = read_input_lines(texts, &lines); status != EXIT_OK)
            return status;
        std::vector<std::string_view> hosts;
        for (const std::string &line : lines) {
            cut.push_back(split_ban_line(line));
            hosts.push_back(cut.back().host);
        }
        std::string error;
        if (!recover_networks(old_keys.host(), hosts, iConf.cloak_prefix, search.hints,
                              search.workers, &found, &error)) {
            std::fprintf(stderr, "cloakctl: rekey: %s\n", error.c_str());
            return EXIT_WORKER_FAILED;
        }
    }

    Session new_keys;
    if (const int status = new_keys.start_cloaking(new_options); status != EXIT_OK)
        return status;
    use_batch_output();
    bool reported = false;
    std::string out, host, other;
    for (std::size_t k = 0; k < lines.size(); k++) {
        const LineRecovery &line = found[k];
        const BanLine &ban = cut[k];
        host.assign(ban.host);
        if (line.outcome == Recovery::Found) {
            std::string problem;
            for (std::size_t i = 0; problem.empty() && i < line.candidates.size(); i++) {
                if (!translate(new_keys.host(), line.cloak, line.candidates[i], &other))
                    problem = "the module gives no address cloak of " +
                              network_text(line.candidates[i]) + " under the new keys";
                else if (i == 0)
                    host = other;
                else if (other != host)
                    problem = colliding_candidates(line) + " have this cloak under the old keys (" +
                              listed(line.candidates) + ") and differ under the new ones";
            }
            if (!problem.empty()) {
                host.assign(ban.host);
                report_line(k + 1, "passed unchanged: " + problem, !texts.empty());
                reported = true;
            }
        } else if (line.outcome != Recovery::NoCloak && line.outcome != Recovery::NoComponent) {
            report_line(k + 1, "passed unchanged: " + recovery_problem(line, " under the old keys"),
                        !texts.empty());
            reported = true;
        }
        out.assign(ban.lead);
        out.append(ban.user);
        out += host;
        out.append(ban.rest);
        out += '\n';
        if (!write_output(out))
            break;
    }
    const int status = finish_output();
    if (status != EXIT_OK)
        return status;
    return reported ? EXIT_REJECTED : EXIT_OK;
}

} // namespace cloakctl
