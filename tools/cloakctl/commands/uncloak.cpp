/*
 * uncloak.cpp - `cloakctl uncloak [--ipv6-prefix CIDR]... [-j N] [TEXT...]`:
 * the address or network behind each cloak or cloak mask, wherever it
 * stands on a line, found by cloaking candidates with the loaded module
 * and keys (cloak_recovery.h).
 *
 * The input is read twice (ban_list_pass.h): the first pass gathers the
 * cloaks, so that each search space is scanned once for all of them; the
 * second writes every line with each recovered cloak replaced.
 */
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/command_args.h"
#include "cli/diagnostic.h"
#include "cli/output.h"
#include "commands.h"
#include "input/standard_input.h"
#include "input/stream_lines.h"
#include "rewrite/ban_list_pass.h"
#include "search/cloak_collection.h"
#include "search/cloak_recovery.h"
#include "search/search_options.h"

namespace cloakctl {
namespace {

constexpr const char *kCommand = "uncloak";
constexpr OptionRow kRows[] = {
    {0, "ipv6-prefix", "CIDR", Takes::Values,
     "an IPv6 network (/32 or longer) to search for the /64 of *:*:C3:IP "
     "masks; may be given several times (a /48 is 65,536 candidates, a /40 "
     "2^24: seconds)"},
    kJobsRow,
    kForceRow,
    kProgressRow,
    {0, "line-buffered", "", Takes::Nothing,
     "answer each line of standard input as soon as it is read (a search for "
     "each line; lines of at most 1 MiB; one process), for a program that "
     "waits for each answer"},
    {0, "json", "", Takes::Nothing,
     "print one JSON object a line for each line instead: {\"line\" (of standard "
     "input), \"input\", \"output\" (the line with its cloaks replaced), \"errors\": "
     "[{\"cloak\" (null for the whole line), \"error\"}...]}, or {\"line\", \"input\", "
     "\"error\"} for a line longer than 1 MiB; the reports are not repeated on "
     "standard error"},
};

} // namespace

const CommandTable kUncloakTable = {
    .name = kCommand,
    .globals = "[-c FILE] [-m MODULE]...",
    .rows = kRows,
    .operands = {"[TEXT...]", ""},
    .summary = "the address or network behind each cloak or cloak mask",
    .about = "Copies each TEXT (one line each), or standard input, with every cloak and\n"
             "cloak mask replaced by the address or network behind it, found with the\n"
             "configuration's keys; every other byte is copied as it is.\n"
             "\n"
             "  C1.C2.C3.IP   the IPv4 address        *.C2.C3.IP   its /24\n"
             "  *.*.C3.IP     its /16                 *:*:C3:IP    its /64, inside a\n"
             "                                                     --ipv6-prefix network\n"
             "\n"
             "A cloak is a whole run of the bytes A-Z a-z 0-9 . : * ? - _ (whatever\n"
             "else stands before and after it); one glued into a longer word is not a\n"
             "cloak. A cloak that gives no single network (a full IPv6 cloak, a\n"
             "*:C2:C3:IP mask, a host-name cloak, no match, or several networks whose\n"
             "components collide) stays as it stands, is reported on standard error as\n"
             "\"cloakctl: line N: \"CLOAK\" reason\", and makes the exit status 3; so\n"
             "does a TEXT that holds no cloak.\n",
    .end_of_options = "end of options: a later TEXT may start with -",
};

namespace {

/* uncloak over one input: its cloaks found, each searched once, the input
 * written with them replaced. EXIT_OK, or the status to end with; *failed
 * when some cloak was reported. */
int uncloak_input(Session &session, TwoPassInput &input, const SearchOptions &search,
                  const RewriteOptions &how, bool *failed) {
    const bool have_hints = !search.hints.empty();
    CloakSet set;
    std::string error;
    if (!collect_cloaks(input, have_hints, &set, &error)) {
        diagnose("standard input: " + error);
        return EXIT_USAGE;
    }
    set.seal();
    RecoveredNetworks found;
    CandidateComponents components(session.host(), session.config(), kCommand);
    if (!recover_cloaks(components, set.cloaks(), search.hints, search.workers, &found, &error)) {
        diagnose(kCommand, error);
        return EXIT_WORKER_FAILED;
    }

    const std::string prefix = session.host().cloak_prefix();
    const TokenRewrite rewrite = [&](std::string_view token, std::string *replacement,
                                     std::string *problem) {
        IpCloak cloak;
        const Recovery shape = classify_cloak(token, prefix, have_hints, &cloak);
        if (shape == Recovery::NoCloak)
            return TokenOutcome::NotCloak;
        if (shape != Recovery::Searchable) {
            CloakRecovery none;
            none.outcome = shape;
            *problem = recovery_problem(none, "");
            return TokenOutcome::Failed;
        }
        const std::size_t k = set.find(cloak);
        if (k == CloakSet::npos) {
            *problem = kChangedInput;
            return TokenOutcome::Failed;
        }
        if (found.count(k) == 1) {
            *replacement = network_text(network_of(cloak, found.first(k)));
            return TokenOutcome::Replaced;
        }
        const CloakRecovery all = recovery_of(cloak, found, k);
        if (all.outcome != Recovery::Found)
            *problem = recovery_problem(all, "");
        else
            *problem = colliding_candidates(all) +
                       " have this cloak (its components collide): " + listed(all.candidates) +
                       "; kept as it stands";
        return TokenOutcome::Failed;
    };

    RewriteResult result;
    if (!rewrite_cloaks(input, rewrite, how, write_output, &result, &error)) {
        diagnose("standard input: " + error);
        finish_output();
        return EXIT_USAGE;
    }
    *failed = *failed || result.failed;
    return EXIT_OK;
}

/* --line-buffered: each line of standard input answered, and its answer
 * flushed, before the next is read. */
int uncloak_lines(Session &session, const SearchOptions &search, RewriteOptions how) {
    StreamLines lines(STDIN_FILENO);
    std::string line, error;
    bool failed = false;
    for (;;) {
        const StreamLines::Next status_of_read = lines.next(&line, &error);
        switch (status_of_read) {
        case StreamLines::Next::Line:
            break;
        case StreamLines::Next::End: {
            const int status = finish_output();
            return status != EXIT_OK ? status : failed ? EXIT_REJECTED : EXIT_OK;
        }
        case StreamLines::Next::TooLong:
        case StreamLines::Next::Failed:
            finish_output();
            return unread_stream_line(status_of_read, how.first_line, error);
        }
        TwoPassInput input;
        input.open_text(std::move(line));
        if (const int status = uncloak_input(session, input, search, how, &failed);
            status != EXIT_OK)
            return status;
        if (const int status = finish_output(); status != EXIT_OK)
            return status;
        how.first_line++;
    }
}

} // namespace

int cmd_uncloak(const Options &options, const CommandArgs &args) {
    const char *jobs = args.value("--jobs");
    const bool line_buffered = args.given("--line-buffered");
    const std::vector<const char *> &prefixes = args.values("--ipv6-prefix");
    const std::vector<const char *> &texts = args.operands();
    SearchOptions search;
    search.force = args.given("--force");
    search.progress = args.given("--progress");
    if (const int status = read_search_options(kCommand, jobs, line_buffered, prefixes, &search);
        status != EXIT_OK)
        return status;
    if (const int status = line_buffered_input(kCommand, line_buffered, texts); status != EXIT_OK)
        return status;
    if (texts.empty() && config_from_stdin(options))
        return stdin_taken(kCommand);

    Session session;
    if (const int status = session.start_cloaking(options); status != EXIT_OK)
        return status;
    RewriteOptions how;
    how.json = args.given("--json");
    if (line_buffered) {
        use_line_output();
        return uncloak_lines(session, search, how);
    }
    TwoPassInput input;
    if (const int status = open_search_input(texts, &input); status != EXIT_OK)
        return status;
    use_batch_output();
    how.report_lines_without_cloak = !texts.empty();
    how.from_arguments = !texts.empty();
    bool failed = false;
    if (const int status = uncloak_input(session, input, search, how, &failed); status != EXIT_OK)
        return status;
    const int status = finish_output();
    if (status != EXIT_OK)
        return status;
    return failed ? EXIT_REJECTED : EXIT_OK;
}

} // namespace cloakctl
