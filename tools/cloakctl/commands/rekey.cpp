/*
 * rekey.cpp - `cloakctl [-c OLD] rekey --to NEW [--both] [--in-place[=SUFFIX]]
 * [--ipv6-prefix CIDR]... [-j N] [TEXT... | FILE...]`: a ban list written
 * for the cloaks of the old keys, rewritten for the cloaks of the new ones.
 *
 * The module holds one key set, so the configurations are loaded one
 * after the other, each tested as the daemon would: NEW first, with the
 * key hygiene of configtest, so that a NEW the daemon would refuse, or one
 * that cloaks as OLD does, fails before any search. Then the input's
 * first pass gathers its cloaks (ban_list_pass.h), OLD finds the network
 * behind each, NEW does too (so that a cloak already NEW's is known for
 * one), and NEW cloaks the networks OLD found. The second pass
 * (changeover_pass.h) writes every line with each translated cloak in
 * place, and with --both each ban's twin where its format lets it stand.
 * A ban is never dropped: a cloak that cannot be translated is written as
 * it stands, and reported.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_args.h"
#include "cli/diagnostic.h"
#include "cli/output.h"
#include "cli/quoted_text.h"
#include "cli/replacement_file.h"
#include "commands.h"
#include "config/cloak_settings.h"
#include "config/key_hygiene.h"
#include "input/standard_input.h"
#include "input/stream_lines.h"
#include "rewrite/ban_list_pass.h"
#include "rewrite/changeover_pass.h"
#include "rewrite/cloak_cache.h"
#include "search/candidate_cloak.h"
#include "search/cloak_collection.h"
#include "search/cloak_recovery.h"
#include "search/cloak_translations.h"
#include "search/search_options.h"

namespace cloakctl {
namespace {

constexpr const char *kCommand = "rekey";
constexpr OptionRow kRows[] = {
    {.letter = 0,
     .name = "to",
     .value = "NEW",
     .takes = Takes::Value,
     .help = "the configuration with the new keys (required)",
     .required = kEveryForm},
    {.letter = 0,
     .name = "in-place",
     .value = "SUFFIX",
     .takes = Takes::Attached,
     .help = "rewrite each FILE instead (atomically; with SUFFIX the old file is kept "
             "as FILE+SUFFIX, which must not exist; a FILE whose text does not change "
             "is left as it is, with its time stamps)",
     .forms = kSecondForm,
     .required = kSecondForm},
    {0, "both", "", Takes::Nothing,
     "write a changeover list, for the time servers with both key sets share "
     "the network: each ban as it was, then its twin translated, in its "
     "format's structure (the next element of its JSON array, the next block, "
     "the next line); a ban whose twin has no place is kept and reported, and "
     "--in-place then writes nothing"},
    {.letter = 0,
     .name = "break-hard-links",
     .value = "",
     .takes = Takes::Nothing,
     .help = "rewrite a FILE that has other hard links, which then keep the old text "
             "(refused without it)",
     .forms = kSecondForm},
    {.letter = 0,
     .name = "dry-run",
     .value = "",
     .takes = Takes::Nothing,
     .help = "with --in-place: write nothing, and print for each FILE how many cloaks "
             "the rewrite would translate (\"FILE: would be rewritten: N cloaks "
             "translated\"), or that nothing in it changes",
     .forms = kSecondForm},
    {0, "ipv6-prefix", "CIDR", Takes::Values,
     "an IPv6 network (/32 or longer) to search for the /64 of *:*:C3:IP "
     "masks; may be given several times"},
    kJobsRow,
    kForceRow,
    kProgressRow,
    {.letter = 0,
     .name = "line-buffered",
     .value = "",
     .takes = Takes::Nothing,
     .help = "answer each line of standard input as soon as it is read (the searches "
             "run for each line; lines of at most 1 MiB; one process), for a program "
             "that waits for each answer",
     .forms = kFirstForm},
    {.letter = 0,
     .name = "json",
     .value = "",
     .takes = Takes::Nothing,
     .help = "print one JSON object a line for each line instead: {\"line\" (of standard "
             "input), \"input\", \"output\" (the line rewritten), \"errors\": "
             "[{\"cloak\", \"error\"}...]}, or {\"line\", \"input\", \"error\"} for a "
             "line longer than 1 MiB; the reports are not repeated on standard error; "
             "not with --both, nor --in-place, which writes files, not results",
     .forms = kFirstForm},
};

} // namespace

const CommandTable kRekeyTable = {
    .name = kCommand,
    .globals = "[-c OLD] [-m MODULE]...",
    .rows = kRows,
    .operands = {"[TEXT...]", "FILE..."},
    .summary = "a ban list's cloaks rewritten for the keys of NEW",
    .about = "Rewrites a ban list for new cloak keys. Each TEXT, or standard input, is\n"
             "a ban list in any format (a channel's ban export, 367 numerics, G-lines,\n"
             "ban blocks, services exports, mode lines, JSON): every cloak and cloak\n"
             "mask on a line, wherever it stands, is translated from its cloak under\n"
             "the keys of OLD (-c) to the cloak of the same address or network under\n"
             "the keys of NEW; every other byte is copied as it is:\n"
             "\n"
             "  C1.C2.C3.IP  the new cloak of the address    *.C2.C3.IP  *.C2'.C3'.IP\n"
             "  *.*.C3.IP    *.*.C3'.IP                      *:*:C3:IP   *:*:C3':IP, for\n"
             "                                               a /64 in a --ipv6-prefix\n"
             "\n"
             "A cloak is a whole run of the bytes A-Z a-z 0-9 . : * ? - _ (whatever\n"
             "else stands before and after it); one glued into a longer word is not\n"
             "translated. A cloak that is already NEW's passes unchanged, so a list may be\n"
             "run again, and a ban followed by its own twin (a changeover list) is\n"
             "written once. A cloak that cannot be translated (a host-name cloak, a\n"
             "full IPv6 cloak or *:C2:C3:IP, a cloak no address has under either key\n"
             "set, one that several networks have and that they would translate\n"
             "differently, any other word that holds a cloak's components: *.C3.IP,\n"
             "C1.C2.C3.*, ?C1.C2.C3.IP) stays as it stands, is reported on standard\n"
             "error as \"cloakctl: line N: \"CLOAK\" passed unchanged: reason\", and\n"
             "makes the exit status 3. No ban is ever dropped.\n"
             "\n"
             "NEW must pass the daemon's test; the warnings of configtest about its\n"
             "keys are printed (with --strict they refuse it). A NEW with the keys,\n"
             "cloak-method and cloak-prefix of OLD cloaks as OLD does, and is refused.\n",
    .end_of_options = "end of options: a later TEXT may start with -",
};

namespace {

/* Why a token that holds a cloak's component but is none of the forms
 * translated stays: it stops matching once the keys change. */
constexpr const char *kOtherForm =
    "it holds a cloak's components, which change with the keys, but is none of the forms "
    "translated (C1.C2.C3.IP, *.C2.C3.IP, *.*.C3.IP, *:*:C3:IP); write its ban for the new "
    "keys by hand (cloakctl mask gives one)";

/* Translations kept for cloaks met again (see CloakCache). */
constexpr std::size_t kRecentTranslations = 4096;

/* NEW started as the daemon would, its keys checked as configtest checks
 * them; EXIT_OK with what decides its cloaks. */
int check_new(const Options &options, CloakSettings *settings) {
    Session session;
    int status = session.read_config(options);
    if (status == EXIT_OK)
        status = session.load_modules(options);
    if (status == EXIT_OK && (status = session.test_config()) != EXIT_OK) {
        write_diagnostic(verdict(session.printer().masked(options.config_path), Verdict::NotValid));
        return status;
    }
    if (status != EXIT_OK)
        return status;
    if (status = session.print_reports(); status != EXIT_OK)
        return status;
    if (status = session.run_config(); status != EXIT_OK)
        return status;
    *settings = cloak_settings(session.host(), session.config());
    return EXIT_OK;
}

/* One input of the run: standard input, the operands, or a FILE. */
struct Input {
    std::string name;     /* for reports; empty for standard input and operands */
    ReplacementFile file; /* --in-place: the FILE, open for reading */
    bool operands = false;
    std::size_t first_line = 1; /* --line-buffered: the number of its one line */
    TwoPassInput data;

    /* the input as reports name it */
    std::string shown() const { return name.empty() ? "standard input" : name; }
};

struct Run {
    bool both = false;
    bool json = false;
    bool in_place = false;
    bool break_hard_links = false;
    bool dry_run = false; /* --in-place --dry-run: nothing written */
    bool line_buffered = false;
    /* OLD was started before in this run and its reports shown */
    bool old_shown = false;
    std::string suffix;
    SearchOptions search;
};

/* NEW's settings (its keys too, not only their checksum) equal to OLD's:
 * refused, EXIT_CONFIG; else EXIT_OK. The names are masked as OLD's
 * reports are: the keys are the same. */
int refuse_same(const Options &options, const Options &new_options, const CloakSettings &old,
                const CloakSettings &now, const ReportPrinter &printer) {
    if (now.checksum.empty() || !cloak_alike(old, now))
        return EXIT_OK;
    diagnose(kCommand, printer.masked(new_options.config_path) + " cloaks as " +
                           printer.masked(options.config_path) + " does (key checksum " +
                           now.checksum + ", cloak-method " + now.method + ", cloak-prefix " +
                           now.prefix +
                           "): there is nothing to rewrite; --to names the configuration with "
                           "the new keys");
    return EXIT_CONFIG;
}

/* --in-place --dry-run: FILE rewritten to nowhere, its translated cloaks
 * counted; the reports are those of the run that would write. */
int dry_run(Input &in, const TokenRewrite &rewrite, const RewriteOptions &how, bool *failed) {
    std::size_t translated = 0;
    const TokenRewrite counting = [&](std::string_view token, std::string *replacement,
                                      std::string *problem) {
        const TokenOutcome outcome = rewrite(token, replacement, problem);
        if (outcome == TokenOutcome::Replaced && *replacement != token)
            translated++;
        return outcome;
    };
    RewriteResult result;
    std::string error;
    const OutputWrite nowhere = [](std::string_view) { return true; };
    if (!rewrite_changeover(in.data, counting, how, nowhere, &result, &error)) {
        diagnose(in.name + ": " + error + "; left as it was");
        return EXIT_USAGE;
    }
    *failed = *failed || result.failed;
    std::string line = in.name + ": ";
    if (result.unplaced)
        line += "would not be rewritten: some bans have no place for their twin";
    else if (translated == 0)
        line += "nothing in it changes";
    else
        line += "would be rewritten: " + std::to_string(translated) +
                (translated == 1 ? " cloak" : " cloaks") + " translated";
    write_output(line + "\n");
    return EXIT_OK;
}

int rekey(const Options &options, const Options &new_options, const CloakSettings &new_settings,
          const Run &run, std::vector<std::unique_ptr<Input>> &inputs) {
    std::string error;
    CloakSet set;
    const bool have_hints = !run.search.hints.empty();
    RecoveredNetworks under_old, under_new;
    std::string old_prefix;
    {
        Session old_keys;
        if (run.old_shown)
            old_keys.repeat();
        if (const int status = old_keys.start_cloaking(options); status != EXIT_OK)
            return status;
        if (const int status = refuse_same(options, new_options,
                                           cloak_settings(old_keys.host(), old_keys.config()),
                                           new_settings, old_keys.printer());
            status != EXIT_OK)
            return status;
        for (auto &in : inputs)
            if (!collect_cloaks(in->data, have_hints, &set, &error)) {
                diagnose(in->shown() + ": " + error);
                return EXIT_USAGE;
            }
        set.seal();
        CandidateComponents components(old_keys.host(), old_keys.config(), kCommand);
        if (!recover_cloaks(components, set.cloaks(), run.search.hints, run.search.workers,
                            &under_old, &error)) {
            diagnose(kCommand, error);
            return EXIT_WORKER_FAILED;
        }
        old_prefix = old_keys.host().cloak_prefix();
    }

    Session new_keys;
    new_keys.repeat();
    if (const int status = new_keys.start_cloaking(new_options); status != EXIT_OK)
        return status;
    CandidateComponents components(new_keys.host(), new_keys.config(), kCommand);
    if (!recover_cloaks(components, set.cloaks(), run.search.hints, run.search.workers, &under_new,
                        &error)) {
        diagnose(kCommand, error);
        return EXIT_WORKER_FAILED;
    }
    const std::string new_prefix = new_keys.host().cloak_prefix();
    Translations translations;
    translations.decide(new_keys.host(), set.cloaks(), under_old, under_new);
    under_new = {};

    /* lists repeat their bans: the translations of the last cloaks met */
    CloakCache recent(kRecentTranslations);
    const TokenRewrite rewrite = [&](std::string_view token, std::string *replacement,
                                     std::string *problem) {
        IpCloak cloak;
        Recovery shape = classify_cloak(token, old_prefix, have_hints, &cloak);
        if (shape == Recovery::NoCloak && is_host_name_cloak(token, new_prefix))
            shape = Recovery::HostName;
        if (shape == Recovery::NoCloak && holds_cloak_component(token)) {
            *problem = std::string("passed unchanged: ") + kOtherForm;
            return TokenOutcome::Failed;
        }
        if (shape == Recovery::NoCloak || shape == Recovery::NoComponent)
            return TokenOutcome::NotCloak;
        if (shape != Recovery::Searchable) {
            CloakRecovery found;
            found.outcome = shape;
            found.cloak = cloak;
            *problem = "passed unchanged: " + recovery_problem(found, "");
            return TokenOutcome::Failed;
        }
        const std::size_t k = set.find(cloak);
        if (k == CloakSet::npos) {
            *problem = std::string("passed unchanged: ") + kChangedInput;
            return TokenOutcome::Failed;
        }
        switch (translations.kind(k)) {
        case Translations::Translate: {
            replacement->clear();
            if (recent.find(token, replacement))
                return TokenOutcome::Replaced;
            const Network n = network_of(cloak, under_old.first(k));
            if (translate_cloak(new_keys.host(), cloak, n, replacement)) {
                recent.store(token, *replacement);
                return TokenOutcome::Replaced;
            }
            *problem = "passed unchanged: " + no_cloak_of(n);
            return TokenOutcome::Failed;
        }
        case Translations::Fail:
            *problem = "passed unchanged: " + translations.problem(k);
            return TokenOutcome::Failed;
        case Translations::Keep:
            break;
        }
        return TokenOutcome::Kept;
    };

    if (!run.in_place && !run.line_buffered)
        use_batch_output();
    bool failed = false;
    int status = EXIT_OK;
    for (auto &in : inputs) {
        RewriteOptions how;
        how.name = in->name;
        how.both = run.both;
        how.from_arguments = in->operands;
        how.first_line = in->first_line;
        how.json = run.json;
        RewriteResult result;
        ReplacementFile &file = in->file;
        if (run.dry_run) {
            status = std::max(status, dry_run(*in, rewrite, how, &failed));
            continue;
        }
        if (run.in_place && !file.start(&error)) {
            diagnose(in->name + ": cannot rewrite it: " + error + "; left as it was");
            status = EXIT_USAGE;
            continue;
        }
        const OutputWrite write = [&](std::string_view bytes) {
            return run.in_place ? file.write(bytes) : write_output(bytes);
        };
        /* --json holds each line, which a changeover pass does not give */
        const bool rewritten =
            run.json ? rewrite_cloaks(in->data, rewrite, how, write, &result, &error)
                     : rewrite_changeover(in->data, rewrite, how, write, &result, &error);
        if (!rewritten) {
            diagnose(in->shown() + ": " + error + (run.in_place ? "; left as it was" : ""));
            status = EXIT_USAGE;
            continue;
        }
        failed = failed || result.failed;
        if (run.in_place && result.unplaced) {
            diagnose(in->name + ": not rewritten: some bans have no place for their twin; left "
                                "as it was");
            continue;
        }
        if (run.in_place) {
            const ReplacementFile::Committed done = file.commit(&error);
            if (done == ReplacementFile::Committed::Failed) {
                diagnose(in->name + ": cannot rewrite it: " + error + "; left as it was");
                status = EXIT_USAGE;
            } else if (done == ReplacementFile::Committed::Unchanged) {
                const char *backup = run.suffix.empty() ? "" : ", and no backup made";
                diagnose(in->name +
                         ": nothing in it changes; left as it was, with its time stamps" + backup);
            }
        }
        if (result.write_failed && !run.in_place)
            break;
    }
    if (!run.in_place || run.dry_run)
        if (const int written = finish_output(); written != EXIT_OK)
            return written;
    if (status != EXIT_OK)
        return status;
    return failed ? EXIT_REJECTED : EXIT_OK;
}

/* --line-buffered: each line of standard input rewritten, and its answer
 * flushed, before the next is read; the search runs for each line. */
int rekey_lines(const Options &options, const Options &new_options,
                const CloakSettings &new_settings, Run run) {
    use_line_output();
    StreamLines lines(STDIN_FILENO);
    std::string line, error;
    bool failed = false;
    // n counts the lines of the stream from 1 and becomes the input's first_line, so reports name
    // the line's place in the stream although each call of rekey sees only one line.
    for (std::size_t n = 1;; n++) {
        const StreamLines::Next status_of_read = lines.next(&line, &error);
        switch (status_of_read) {
        case StreamLines::Next::Line:
            // Leaves the switch, not the loop: the line is processed below.
            break;
        case StreamLines::Next::End:
            return failed ? EXIT_REJECTED : EXIT_OK;
        case StreamLines::Next::TooLong:
        case StreamLines::Next::Failed:
            return unread_stream_line(status_of_read, n, error);
        }
        std::vector<std::unique_ptr<Input>> inputs;
        inputs.push_back(std::make_unique<Input>());
        inputs.back()->first_line = n;
        inputs.back()->data.open_text(std::move(line));
        const int status = rekey(options, new_options, new_settings, run, inputs);
        // EXIT_REJECTED only says that a cloak on this line stayed as it was, so reading goes on.
        // If the second of three lines is rejected, failed stays true and the end of the stream
        // returns EXIT_REJECTED. Any other failure ends the run at once.
        if (status != EXIT_OK && status != EXIT_REJECTED)
            return status;
        failed = failed || status == EXIT_REJECTED;
        // From the second line on, OLD's session is started as a repeat.
        run.old_shown = true;
    }
}

/* "--in-place .old": the SUFFIX was meant, given apart as with other
 * options' values; it is taken for a FILE only when no such file exists. */
bool looks_like_suffix(const char *text) {
    const std::string_view word = text;
    if (word.size() < 2 || word[0] != '.' || word == "..")
        return false;
    for (const char c : word)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-' || c == '~'))
            return false;
    struct stat st;
    return lstat(text, &st) != 0 && errno == ENOENT;
}

} // namespace

int cmd_rekey(const Options &options, const CommandArgs &args) {
    const char *to = args.value("--to");
    const char *jobs = args.value("--jobs");
    const bool both = args.given("--both"), in_place = args.given("--in-place"),
               line_buffered = args.given("--line-buffered"), dry = args.given("--dry-run"),
               break_hard_links = args.given("--break-hard-links");
    const char *suffix = args.value("--in-place");
    const std::vector<const char *> &prefixes = args.values("--ipv6-prefix");
    const std::vector<const char *> &texts = args.operands();
    Run run;
    run.search.force = args.given("--force");
    run.search.progress = args.given("--progress");
    if (!to)
        return command_usage_error(kCommand, "needs --to NEW, the configuration with the new keys");
    run.both = both;
    run.json = args.given("--json");
    if (run.json && both)
        return command_usage_error(kCommand, "--json does not go with --both: a changeover list "
                                             "is a ban list, not results");
    if (run.json && in_place)
        return command_usage_error(kCommand, "--json does not go with --in-place: the rewritten "
                                             "files are the results; run without --in-place for "
                                             "them as JSON");
    if (const int status =
            read_search_options(kCommand, jobs, line_buffered, prefixes, &run.search);
        status != EXIT_OK)
        return status;
    if (const int status = line_buffered_input(kCommand, line_buffered, texts); status != EXIT_OK)
        return status;
    run.line_buffered = line_buffered;
    run.in_place = in_place;
    run.break_hard_links = break_hard_links;
    if (break_hard_links && !in_place)
        return command_usage_error(kCommand, "--break-hard-links needs --in-place");
    if (dry && !in_place)
        return command_usage_error(kCommand, "--dry-run needs --in-place: without it nothing "
                                             "is written but standard output");
    run.dry_run = dry;
    if (run.in_place) {
        run.suffix = suffix ? suffix : "";
        if (run.suffix.find('/') != std::string::npos)
            return command_usage_error(kCommand, "--in-place=SUFFIX: " + quoted(run.suffix) +
                                                     " holds a '/'; the old file is kept beside "
                                                     "the new one");
        if (texts.empty())
            return command_usage_error(kCommand, "--in-place needs at least one FILE");
        if (!suffix && looks_like_suffix(texts.front()))
            return command_usage_error(kCommand, quoted(texts.front()) +
                                                     " is no file; a SUFFIX is attached to "
                                                     "--in-place with '=', as in --in-place=" +
                                                     texts.front());
    }

    Options new_options = options;
    new_options.config_path = to;
    if (config_from_stdin(new_options))
        return command_usage_error(
            kCommand, "--to needs a FILE: NEW is read twice, so it cannot be standard input");
    if (texts.empty() && config_from_stdin(options))
        return stdin_taken(kCommand);
    CloakSettings new_settings;
    if (const int status = check_new(new_options, &new_settings); status != EXIT_OK)
        return status;
    if (run.line_buffered)
        return rekey_lines(options, new_options, new_settings, run);
    std::vector<std::unique_ptr<Input>> inputs;
    if (run.in_place) {
        /* every FILE checked and locked before any is read */
        for (const char *path : texts) {
            auto in = std::make_unique<Input>();
            in->name = without_control_bytes(path, false);
            std::string error;
            if (!in->file.open(path, run.suffix, run.break_hard_links, &error)) {
                diagnose(in->name + ": " + error);
                return EXIT_USAGE;
            }
            for (const auto &earlier : inputs)
                if (earlier->file.same_file(in->file)) {
                    diagnose(in->name + ": cannot rewrite it: " +
                             (earlier->name == in->name
                                  ? "it is given twice"
                                  : "it is the same file as " + earlier->name) +
                             "; name each file once; left as it was");
                    return EXIT_USAGE;
                }
            if (!in->file.lock(&error) || !in->data.open_fd(in->file.source(), &error)) {
                diagnose(in->name + ": " + error);
                return EXIT_USAGE;
            }
            inputs.push_back(std::move(in));
        }
    } else {
        inputs.push_back(std::make_unique<Input>());
        inputs.back()->operands = !texts.empty();
        if (const int status = open_search_input(texts, &inputs.back()->data); status != EXIT_OK)
            return status;
    }
    return rekey(options, new_options, new_settings, run, inputs);
}

} // namespace cloakctl
