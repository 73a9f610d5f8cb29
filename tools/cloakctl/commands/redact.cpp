/*
 * redact.cpp - `cloakctl redact [--hosts] [--stats] [-j N] [FILE...]`: a
 * log with the network's own cloaks in place of its addresses, so that
 * what it shows is what channel operators see and ban.
 *
 * Each FILE (standard input without one) is a stream of its own, read in
 * blocks and cut into chunks where a redactor can start afresh
 * (redact_chunks.h, redactor.h), so memory stays flat whatever the input,
 * a single line of any length included. With -j N the chunks are shared
 * among N worker processes and their outputs merged in input order
 * (batch_pool.h); the output is the same as with one. A FILE that cannot
 * be read is reported, in its place among the others, and the others are
 * still done.
 */
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_args.h"
#include "cli/diagnostic.h"
#include "cli/output.h"
#include "cli/quoted_text.h"
#include "commands.h"
#include "input/input_is_output.h"
#include "rewrite/redact_chunks.h"
#include "rewrite/redactor.h"
#include "workers/batch_pool.h"
#include "workers/worker_count.h"

namespace cloakctl {
namespace {

constexpr const char *kCommand = "redact";
constexpr OptionRow kRows[] = {
    {0, "hosts", "", Takes::Nothing,
     "also replace the host of each user@host (nick!user@host, (~user@host), "
     "...) by its host-name cloak, under either cloak method; an address there "
     "gets its address cloak, and a host that is already a cloak stays"},
    {0, "stats", "", Takes::Nothing,
     "write the numbers of IPv4, IPv6 and host texts replaced to standard "
     "error"},
    {'j', "jobs", "N", Takes::Value, "worker processes (1 to 1024)"},
    {0, "line-buffered", "", Takes::Nothing,
     "write each line out as soon as it is read (for a program that sends a "
     "line and waits for it), in one process"},
};

} // namespace

const CommandTable kRedactTable = {
    .name = kCommand,
    .globals = "[-c FILE] [-m MODULE]...",
    .rows = kRows,
    .operands = {"[FILE...]", ""},
    .summary = "copy a log with every address replaced by its cloak",
    .about = "Copies each FILE (- or no FILE: standard input) to standard output with\n"
             "every IPv4 and IPv6 address replaced by its cloak, as the daemon would\n"
             "show a client at that address. Every other byte is copied as it is.\n"
             "\n"
             "Addresses are found in any spelling (leading zeros, IPv6 in any case,\n"
             "compressed or not: each gets the cloak of the text the daemon shows),\n"
             "after labels such as addr: or IP:, formatting codes, ANSI and JSON\n"
             "escapes, and before a port or a sentence end; never next to a letter or\n"
             "digit (v1.2.3.4 stays). Ranges (ADDRESS/LENGTH, 192.0.2.*) become the\n"
             "ban mask of the range, as mask writes it; the decimal address of a DCC\n"
             "SEND or CHAT offer becomes its cloak. Host names that carry an address\n"
             "(198.51.100.7.example.net, c-198-51-100-7.example.net, in-addr.arpa and\n"
             "ip6.arpa names) get their host-name cloak, without labels that would\n"
             "still show the address. These stay: 1.2.3.4.5, 256.1.2.3, 12:34:56,\n"
             "and \"::\" outside brackets.\n",
    .after = "With -j N, N worker processes share the input, each with its own copy\n"
             "of the module; the output is the same as with one. The default is 1,\n"
             "or, when the FILEs (or standard input) are regular files of 16 MiB or\n"
             "more in all, the number of CPUs available. A worker that dies is\n"
             "reported, the output ends before the part of the input it was given,\n"
             "and the exit status is 4.\n"
             "\n"
             "A FILE that cannot be read is reported, the others are still done, and\n"
             "the exit status is 2.\n",
};

namespace {

const char *cloak_of(void *host, const char *text, const char *ip) {
    return static_cast<minihost::Host *>(host)->cloak(text, ip);
}

/* The tallies a chunk's result carries, in this order. */
enum Tally { Ipv4, Ipv6, Hosts, TallyCount };

/* One chunk redacted. Each worker has its own copy of the redactor,
 * which carries an open chunk's held bytes into the next chunk; a chunk
 * that is not open ends with the redactor back at the start of a stream.
 * The workers share one cache of cloaks: every worker meets the same
 * clients, and each of their cloaks is then computed once, not once a
 * worker. A result's units are input bytes settled. */
class ChunkRedactor {
  public:
    ChunkRedactor(minihost::Host &host, bool hosts, int workers)
        : redactor_(cloak_of, &host, hosts, host.cloak_prefix(), kRedactCacheSlots,
                    workers > 1 ? CacheMemory::Shared : CacheMemory::Private) {}

    void chunk(std::string_view bytes, bool open, ChunkResult *result) {
        const RedactCounts before = redactor_.counts();
        const std::uint64_t settled = redactor_.settled();
        redactor_.feed(bytes, &result->output);
        if (!open)
            redactor_.finish(&result->output);
        const RedactCounts &after = redactor_.counts();
        result->units = redactor_.settled() - settled;
        result->counts = {after.ipv4 - before.ipv4, after.ipv6 - before.ipv6,
                          after.hosts - before.hosts};
    }

  private:
    Redactor redactor_;
};

/* The parent's side: results written in input order, the inputs that
 * could not be read reported in their places, tallies summed, and where
 * the output got to kept for a worker failure's report. */
class RedactOutput {
  public:
    explicit RedactOutput(RedactChunkSource &source) : source_(source) {}

    bool result(const ResultView &result) {
        report_failures(delivered_);
        const std::size_t input = source_.chunk_inputs().front();
        source_.chunk_inputs().pop_front();
        if (!place_known_ || input != input_) {
            input_ = input;
            offset_ = 0;
            place_known_ = true;
        }
        offset_ += result.units;
        for (std::size_t i = 0; i < result.counts.size() && i < TallyCount; i++)
            totals_[i] += result.counts[i];
        delivered_++;
        return write_output(result.output);
    }

    /* Every failure found before chunk number `before` (of all the chunks
     * given) not yet reported. */
    void report_failures(std::uint64_t before) {
        auto &failures = source_.failures();
        while (!failures.empty() && failures.front().before_chunk <= before) {
            diagnose(failures.front().message);
            unreadable_ = true;
            failures.pop_front();
        }
    }

    /* "after byte N of NAME": how far into which input the output goes. */
    std::string place() const {
        std::size_t input = input_;
        unsigned long long offset = offset_;
        if (!source_.chunk_inputs().empty() &&
            (!place_known_ || source_.chunk_inputs().front() != input_)) {
            input = source_.chunk_inputs().front();
            offset = 0;
        }
        return "after byte " + std::to_string(offset) + " of " + source_.inputs()[input].name;
    }

    std::uint64_t delivered() const { return delivered_; }
    bool unreadable() const { return unreadable_; }
    std::uint64_t total(Tally t) const { return totals_[t]; }

  private:
    RedactChunkSource &source_;
    std::uint64_t delivered_ = 0;
    std::size_t input_ = 0;
    unsigned long long offset_ = 0;
    bool place_known_ = false;
    bool unreadable_ = false;
    std::uint64_t totals_[TallyCount] = {};
};

int redact(Session &session, bool hosts, bool stats, const std::vector<const char *> &files,
           int workers) {
    std::vector<RedactInput> inputs;
    long long size = 0;
    if (files.empty()) {
        inputs.push_back({"standard input", nullptr, STDIN_FILENO});
        size = regular_file_size(STDIN_FILENO);
    }
    for (const char *path : files) {
        if (std::string_view(path) == "-") {
            inputs.push_back({"standard input", nullptr, STDIN_FILENO});
            size += regular_file_size(STDIN_FILENO);
            continue;
        }
        inputs.push_back({quoted(path), path, -1});
        size += regular_file_size(path);
    }
    if (workers == 0)
        workers = default_workers(size);

    RedactChunkSource source(std::move(inputs));
    ChunkRedactor redactor(session.host(), hosts, workers);
    RedactOutput output(source);
    const BatchOutcome outcome = run_batch(
        source,
        [&redactor](std::string_view chunk, bool open, ChunkResult *r) {
            redactor.chunk(chunk, open, r);
        },
        [&output](const ResultView &result, std::uint64_t) { return output.result(result); },
        workers, OutputWriter::Workers);
    if (outcome.write_errno != 0)
        note_output_failure(outcome.write_errno);

    /* the failures the output got to; past a worker's failure it got to
     * none, past a failed write it does not matter */
    if (!outcome.stopped)
        output.report_failures(output.delivered());
    const int status = finish_output();
    if (stats)
        diagnose(kCommand, "replaced IPv4 " + std::to_string(output.total(Ipv4)) + ", IPv6 " +
                               std::to_string(output.total(Ipv6)) + ", hosts " +
                               std::to_string(output.total(Hosts)));
    if (status != EXIT_OK)
        return status;
    if (!outcome.worker_failure.empty())
        return report_worker_failure(
            kCommand, outcome,
            output.place() + (outcome.output_cut ? ", perhaps with part of what follows" : ""));
    return output.unreadable() ? EXIT_USAGE : EXIT_OK;
}

} // namespace

int cmd_redact(const Options &options, const CommandArgs &args) {
    const bool hosts = args.given("--hosts");
    const bool stats = args.given("--stats");
    const bool line_buffered = args.given("--line-buffered");
    const char *jobs = args.value("--jobs");
    const std::vector<const char *> &files = args.operands();
    int workers = 0;
    if (const int status = read_jobs(kCommand, jobs, line_buffered, &workers); status != EXIT_OK)
        return status;
    if (config_from_stdin(options) &&
        (files.empty() ||
         std::find(files.begin(), files.end(), std::string_view("-")) != files.end()))
        return stdin_taken(kCommand);
    if (files.empty() && input_is_output(STDIN_FILENO)) {
        diagnose(kInputIsOutput);
        return EXIT_USAGE;
    }
    for (const char *path : files) {
        const bool is_stdin = std::string_view(path) == "-";
        if (is_stdin ? input_is_output(STDIN_FILENO) : input_is_output(path)) {
            diagnose((is_stdin ? std::string("standard input") : quoted(path)) +
                     ": input file is output file");
            return EXIT_USAGE;
        }
    }

    Session session;
    if (const int status = session.start_cloaking(options); status != EXIT_OK)
        return status;
    line_buffered ? use_line_output() : use_batch_output();
    return redact(session, hosts, stats, files, workers);
}

} // namespace cloakctl
