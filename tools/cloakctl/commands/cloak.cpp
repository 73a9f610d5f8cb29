/*
 * cloak.cpp - `cloakctl cloak [--ip ADDR] [--pair] [TEXT...]`: the cloak
 * of each client as the daemon would show it.
 *
 * Without TEXT, standard input is a stream of clients, one per line, and
 * every input line gives exactly one output line so that outputs stay
 * aligned with inputs; a line that cannot be cloaked is reported and gives
 * an empty line. The input is read in large blocks and cut into chunks of
 * whole lines (line_chunks.h), each chunk's output lines built in one
 * buffer and written at once; with -j N the chunks are shared among N
 * worker processes and their outputs merged in input order
 * (batch_pool.h). Lines are bounded, so memory stays flat however long the
 * input or any line of it is.
 */
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "address/ip_address.h"
#include "cli/command_args.h"
#include "cli/diagnostic.h"
#include "cli/json_output.h"
#include "config/cloak_settings.h"
#include "cli/output.h"
#include "cli/quoted_text.h"
#include "commands.h"
#include "input/input_is_output.h"
#include "input/input_line.h"
#include "input/line_chunks.h"
#include "quobbleton.h"
#include "workers/batch_pool.h"
#include "workers/worker_count.h"

namespace cloakctl {
namespace {

constexpr const char *kCommand = "cloak";
constexpr OptionRow kRows[] = {
    {0, "ip", "ADDR", Takes::Value, "the IP address of every client"},
    {0, "pair", "", Takes::Nothing, "print the input, a tab and the cloak on each line"},
    {'j', "jobs", "N", Takes::Value, "worker processes for standard input (1 to 1024)"},
    {0, "json", "", Takes::Nothing,
     "print one JSON object a line for each client instead: {\"input\", \"ip\" (the "
     "address cloaked, or null), \"cloak\"}, or {\"input\", \"error\"} for a line that "
     "cannot be cloaked, with \"line\" for standard input; the reports are not "
     "repeated on standard error"},
    {0, "line-buffered", "", Takes::Nothing,
     "write each answer as soon as its line is read (for a program that sends "
     "a line and waits for its answer), in one process"},
};

} // namespace

const CommandTable kCloakTable = {
    .name = kCommand,
    .globals = "[-c FILE] [-m MODULE]...",
    .rows = kRows,
    .operands = {"[TEXT...]", ""},
    .summary = "the cloak of each TEXT, or of each line of standard input",
    .about = "Prints the cloak of each client, one line each, in order, as the daemon\n"
             "would show it with the configuration.\n"
             "\n"
             "Each TEXT is a client's host name or address. Without TEXT, each line of\n"
             "standard input is one client: TEXT, or TEXT and IP separated by white\n"
             "space; a trailing CR is ignored, and an empty line is the empty host\n"
             "text. The client's IP address (which cloak-method ip cloaks) is --ip ADDR,\n"
             "else the line's IP, else TEXT itself when it is an IPv4 or IPv6 address,\n"
             "else none. A TEXT argument without an address under cloak-method ip is\n"
             "warned about (a fault under --strict): its cloak is the same for every\n"
             "host name.\n"
             "\n"
             "Every input line gives one output line. A line that cannot be cloaked (a\n"
             "NUL byte, more than two fields, an IP that is not an address, more than\n"
             "4096 bytes) is reported on standard error as \"cloakctl: line N: reason\",\n"
             "gives an empty output line, and makes the exit status 3.\n"
             "\n"
             "With -j N, N worker processes share the lines of standard input, each\n"
             "with its own copy of the module; the output is the same as with one, in\n"
             "the same order. The default is 1, or, when standard input is a regular\n"
             "file of 16 MiB or more, the number of CPUs available. A worker that dies\n"
             "is reported, the output ends before the lines it was given, and the exit\n"
             "status is 4.\n",
    .end_of_options = "end of options: a later TEXT may start with -",
};

namespace {

/* Longest input line cloaked, its line feed not counted: the module
 * hashes at most 511 bytes of a text, and a host name is far shorter, so
 * anything longer is no client and is not stored whole. */
constexpr std::size_t kMaxInputLine = 4096;

class Cloaker {
  public:
    Cloaker(minihost::Host &host, const char *forced_ip, bool pair, bool json)
        : host_(host), forced_ip_(forced_ip), pair_(pair), json_(json),
          reads_ip_(host.cloak_reads_client_ip()) {}

    bool json() const { return json_; }

    /* Appends the output line of one client to *out. The text and the
     * address are copied to reused strings, so that the module sees
     * terminated texts. input is the line as read, for --json. Returns
     * whether the client had an IP address. */
    bool client(std::string_view text, const std::string_view *ip, std::string_view input,
                std::string *out) {
        text_.assign(text);
        const char *client_ip = forced_ip_;
        if (!client_ip && ip) {
            ip_.assign(*ip);
            client_ip = ip_.c_str();
        }
        /* the host's own classification, as the module's forms follow it;
         * a module that reads no client record classifies the text itself */
        if (!client_ip && reads_ip_ && is_valid_ip(text_.c_str()) != 0)
            client_ip = text_.c_str();
        const char *cloak = host_.cloak(text_.c_str(), client_ip);
        if (json_) {
            out->append(json_line({{"input", input},
                                   {"ip", client_ip ? nlohmann::json(client_ip) : nullptr},
                                   {"cloak", cloak ? nlohmann::json(cloak) : nullptr}}));
            return client_ip != nullptr;
        }
        if (pair_) {
            out->append(text);
            if (ip) {
                out->push_back(' ');
                out->append(*ip);
            }
            out->push_back('\t');
        }
        if (cloak)
            out->append(cloak);
        out->push_back('\n');
        return client_ip != nullptr;
    }

    /* Every line of a chunk of standard input, in order. */
    void chunk(std::string_view bytes, ChunkResult *result) {
        std::size_t pos = 0;
        while (pos < bytes.size()) {
            /* nearly every line is one plain field, told by the scan that
             * finds its end; the others are split below */
            if (const std::size_t plain = plain_line_end(bytes, pos);
                plain != std::string_view::npos && plain - pos <= kMaxInputLine) {
                const std::string_view line = bytes.substr(pos, plain - pos);
                pos = plain + 1;
                result->units++;
                client(line, nullptr, line, &result->output);
                continue;
            }
            const std::size_t nl = bytes.find('\n', pos);
            const std::size_t end = nl == std::string_view::npos ? bytes.size() : nl;
            const std::string_view line = bytes.substr(pos, end - pos);
            pos = end + 1;
            const std::uint64_t unit = result->units++;
            InputLine parsed;
            if (line.size() > kMaxInputLine) {
                result->reports.push_back(
                    {unit, "longer than " + std::to_string(kMaxInputLine) + " bytes"});
            } else if (!parse_input_line(line, &parsed, &error_)) {
                result->reports.push_back({unit, error_});
            } else {
                client(parsed.text, parsed.has_ip ? &parsed.ip : nullptr, shown_input(line),
                       &result->output);
                continue;
            }
            if (json_) {
                const std::string_view input = line.size() > kMaxInputLine
                                                   ? line.substr(0, kShownOfLongLine)
                                                   : shown_input(line);
                result->output.append(json_line(
                    {{"input", std::string(input) + (line.size() > kMaxInputLine ? "..." : "")},
                     {"error", result->reports.back().message}}));
                continue;
            }
            result->output.push_back('\n');
        }
    }

  private:
    /* The first bytes of a line too long to cloak, shown in its --json object. */
    static constexpr std::size_t kShownOfLongLine = 32;

    /* The line as --json shows it: without the CR that is ignored. */
    static std::string_view shown_input(std::string_view line) {
        return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
    }

    minihost::Host &host_;
    const char *forced_ip_;
    bool pair_;
    bool json_;
    bool reads_ip_; /* whether the client's address can change a cloak */
    std::string text_, ip_, error_;
};

/* Under cloak-method ip the daemon cloaks a client's address; a client
 * without one gets one cloak whatever its host name, so a host name given
 * alone would print that cloak as if it were the name's. */
constexpr const char *kNoAddress =
    "cloak-method ip cloaks the client's IP address and this client has none: the cloak "
    "printed is the one every client without an address gets, the same for every host name; "
    "give the address with --ip ADDR";

int cloak_arguments(Cloaker &cloaker, const std::vector<const char *> &texts, bool ip_method,
                    bool strict) {
    std::string line;
    bool faulted = false;
    for (const char *arg : texts) {
        line.clear();
        if (!cloaker.client(arg, nullptr, arg, &line) && ip_method) {
            if (strict) {
                const std::string fault = std::string(kNoAddress) + " (a fault under --strict)";
                faulted = true;
                if (cloaker.json()) {
                    line = json_line({{"input", arg}, {"error", fault}});
                } else {
                    diagnose(Severity::Error, kCommand, quoted(arg), fault);
                    line = "\n";
                }
            } else {
                diagnose(Severity::Warning, kCommand, quoted(arg), kNoAddress);
            }
        }
        if (!write_output(line))
            break;
    }
    const int status = finish_output();
    return status == EXIT_OK && faulted ? EXIT_REJECTED : status;
}

/* --json on standard input: each object of a chunk (one a line) given its
 * "line", which only the sink knows; its reports are in the objects. */
bool write_numbered(const ResultView &result, std::uint64_t first_line, std::string *numbered,
                    bool *rejected) {
    *rejected = *rejected || !result.reports.empty();
    numbered->clear();
    std::uint64_t line = first_line;
    std::size_t pos = 0;
    while (pos < result.output.size()) {
        const std::size_t nl = result.output.find('\n', pos);
        /* every object starts with '{' and holds at least one member */
        numbered->append("{\"line\":" + std::to_string(++line) + ",");
        numbered->append(result.output.substr(pos + 1, nl + 1 - (pos + 1)));
        pos = nl + 1;
    }
    return write_output(*numbered);
}

int cloak_stream(Cloaker &cloaker, int workers) {
    LineChunkSource source(STDIN_FILENO, kMaxInputLine);
    bool rejected = false;
    std::string numbered;
    const ResultSink sink = [&](const ResultView &result, std::uint64_t first_line) {
        if (cloaker.json())
            return write_numbered(result, first_line, &numbered, &rejected);
        for (const BatchReport &report : result.reports) {
            diagnose("line " + std::to_string(first_line + report.unit + 1) + ": " +
                     report.message);
            rejected = true;
        }
        return write_output(result.output);
    };
    const BatchOutcome outcome = run_batch(
        source,
        [&cloaker](std::string_view chunk, bool, ChunkResult *r) { cloaker.chunk(chunk, r); }, sink,
        workers);

    const int status = finish_output();
    if (status != EXIT_OK)
        return status;
    if (!outcome.worker_failure.empty())
        return report_worker_failure(kCommand, outcome,
                                     "after line " + std::to_string(outcome.units_delivered));
    if (outcome.read_failed) {
        diagnose(std::string("cannot read standard input: ") + std::strerror(outcome.read_errno));
        return EXIT_USAGE;
    }
    return rejected ? EXIT_REJECTED : EXIT_OK;
}

} // namespace

int cmd_cloak(const Options &options, const CommandArgs &args) {
    const char *forced_ip = args.value("--ip");
    const char *jobs = args.value("--jobs");
    const bool pair = args.given("--pair");
    const bool json = args.given("--json");
    const bool line_buffered = args.given("--line-buffered");
    const std::vector<const char *> &texts = args.operands();
    if (forced_ip && ip_family(forced_ip) == 0)
        return command_usage_error(kCommand,
                                   "--ip " + quoted(forced_ip) + " is not an IPv4 or IPv6 address");
    if (pair && json)
        return command_usage_error(kCommand, "--pair and --json do not go together: --json "
                                             "gives each input with its cloak");
    int workers = 0;
    if (const int status = read_jobs(kCommand, jobs, line_buffered, &workers); status != EXIT_OK)
        return status;
    if (texts.empty() && config_from_stdin(options))
        return stdin_taken(kCommand);
    if (texts.empty() && input_is_output(STDIN_FILENO)) {
        diagnose(kInputIsOutput);
        return EXIT_USAGE;
    }

    Session session;
    if (const int status = session.start_cloaking(options); status != EXIT_OK)
        return status;
    Cloaker cloaker(session.host(), forced_ip, pair, json);
    if (!texts.empty())
        return cloak_arguments(cloaker, texts,
                               cloak_settings(session.host(), session.config()).method == "ip" &&
                                   !forced_ip,
                               options.strict);
    line_buffered ? use_line_output() : use_batch_output();
    return cloak_stream(cloaker,
                        workers ? workers : default_workers(regular_file_size(STDIN_FILENO)));
}

} // namespace cloakctl
