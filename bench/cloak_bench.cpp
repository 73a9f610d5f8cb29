/*
 * cloak_bench.cpp - the cloaking callback per form beside the MD5 work the
 * form contains, and how a host-name cloak's cost grows with its length.
 *
 *   cloak_bench [--config=FILE] [benchmark flags]
 *
 * md5_block is the floor: one MD5 of a long buffer, which costs its
 * 64-byte blocks and nearly nothing else. Every cloak/NAME is set against
 * the blocks its MD5 inputs take at that cost, and against md5_floor/NAME,
 * the same DoMD5 calls on buffers of the same lengths (which adds what a
 * short DoMD5 costs beyond its blocks). The summary printed last gives the
 * ratios, from the same run.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_host.h"

namespace {

using cloak_bench::BenchHost;

BenchHost *host = nullptr;

/* Form names in registration order, which is the summary's order, and
 * the MD5 blocks each form's cloak compresses. */
std::vector<std::string> pairs;
std::map<std::string, std::size_t> form_blocks;

/* A host name of exactly n (>= 13) characters with a domain part to keep. */
std::string host_name(std::size_t n) {
    const std::string tail = ".example.net";
    std::string s;
    for (std::size_t i = 0; s.size() + tail.size() < n; i++)
        s += (i % 16 == 15) ? '.' : static_cast<char>('a' + i % 26);
    if (!s.empty() && s.back() == '.')
        s.back() = 'z';
    return s + tail;
}

/* The client's address is looked up once: telling addresses from names
 * before the call is the daemon's work, not the callback's. */
void cloak_loop(benchmark::State &state, const std::string &text) {
    const char *t = text.c_str();
    const char *ip = is_valid_ip(t) ? t : nullptr;
    for (auto _ : state)
        benchmark::DoNotOptimize(host->cloak(t, ip));
}

/*
 * Each keyed fold is two digests, the second over the first: the inner
 * digest is written where the outer one reads it, as the module does, so
 * the outer one waits for the inner one here too.
 */
void floor_loop(benchmark::State &state, const std::vector<std::size_t> &lengths) {
    std::vector<unsigned char> text(cloak_bench::kWorkBufSize, 'x');
    std::vector<unsigned char> digest_key(cloak_bench::kWorkBufSize, 'k');
    unsigned char final_digest[cloak_bench::kDigestSize];
    for (auto _ : state) {
        for (std::size_t i = 0; i + 1 < lengths.size(); i += 2) {
            DoMD5(digest_key.data(), text.data(), lengths[i]);
            DoMD5(final_digest, digest_key.data(), lengths[i + 1]);
        }
        benchmark::DoNotOptimize(final_digest);
        benchmark::ClobberMemory();
    }
}

/* One long buffer: the cost of one MD5 block with nothing around it, the
 * floor every cloak's blocks are counted against. */
constexpr std::size_t kFloorBufferSize = 64 * 1024;

void md5_block_loop(benchmark::State &state) {
    std::vector<unsigned char> buf(kFloorBufferSize, 'x');
    unsigned char digest[cloak_bench::kDigestSize];
    for (auto _ : state) {
        DoMD5(digest, buf.data(), buf.size());
        benchmark::DoNotOptimize(digest);
        benchmark::ClobberMemory();
    }
    state.counters["blocks"] = static_cast<double>(cloak_bench::md5_blocks(kFloorBufferSize));
}

double least(const std::vector<double> &v) {
    return *std::min_element(v.begin(), v.end());
}

/* Registers cloak/NAME and md5_floor/NAME for one input. */
void register_pair(const std::string &name, const std::string &text) {
    const std::vector<std::size_t> lengths = host->md5_lengths(text);
    benchmark::RegisterBenchmark(("cloak/" + name).c_str(), [text](benchmark::State &s) {
        cloak_loop(s, text);
    })->ComputeStatistics("min", least);
    benchmark::RegisterBenchmark(("md5_floor/" + name).c_str(), [lengths](benchmark::State &s) {
        floor_loop(s, lengths);
    })->ComputeStatistics("min", least);
    pairs.push_back(name);
    std::size_t blocks = 0;
    for (const std::size_t n : lengths)
        blocks += cloak_bench::md5_blocks(n);
    form_blocks[name] = blocks;
}

/* The console output as usual, and the times of each benchmark kept for
 * the summary: its fastest and median repetition, or its single run. */
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.error_occurred)
                continue;
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                median_[name] = r.GetAdjustedRealTime();
            else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "min")
                min_[name] = r.GetAdjustedRealTime();
            else if (r.run_type == Run::RT_Iteration && !single_.count(name))
                single_[name] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    /*
     * Each form beside its floor: the compression its blocks cost on a
     * long buffer (md5_block), and, as "calls", the same DoMD5 calls on
     * buffers of the same lengths. With repetitions the times are the
     * fastest, the least disturbed by whatever else the machine runs, with
     * the ratio of the medians beside; without, the single runs. False
     * when a form with a target misses it.
     */
    bool print_summary(const std::map<std::string, double> &targets) const {
        const bool repeated = !min_.empty();
        const auto &times = repeated ? min_ : single_;
        const auto block = times.find("md5_block");
        const auto block_median = median_.find("md5_block");
        if (block == times.end()) {
            std::puts("\nno md5_block run: no ratios to the compression floor");
            return false;
        }
        const double per_block = block->second / block_count_;
        const double per_block_median =
            block_median != median_.end() ? block_median->second / block_count_ : 0;
        std::printf("\none MD5 block on a long buffer: %.1f ns\n", per_block);
        std::printf("%-16s %6s %10s %10s %10s %8s %8s %8s\n", "form", "blocks", "cloak", "floor",
                    "calls", "/floor", "median", "/calls");
        bool ok = true;
        for (const std::string &form : pairs) {
            const auto cloak = times.find("cloak/" + form);
            const auto calls = times.find("md5_floor/" + form);
            if (cloak == times.end())
                continue;
            const std::size_t blocks = form_blocks.at(form);
            const double floor = per_block * static_cast<double>(blocks);
            const double ratio = cloak->second / floor;
            std::printf("%-16s %6zu %8.1fns %8.1fns", form.c_str(), blocks, cloak->second, floor);
            if (calls != times.end())
                std::printf(" %8.1fns", calls->second);
            else
                std::printf(" %10s", "-");
            std::printf(" %8.3f", ratio);
            const auto cloak_median = median_.find("cloak/" + form);
            if (cloak_median != median_.end() && per_block_median > 0)
                std::printf(" %8.3f", cloak_median->second /
                                          (per_block_median * static_cast<double>(blocks)));
            else
                std::printf(" %8s", "-");
            std::printf(" %8.3f", calls != times.end() ? cloak->second / calls->second : 0.0);
            if (const auto target = targets.find(form); target != targets.end()) {
                std::printf(ratio <= target->second ? "  ok (target %.2f)" : "  OVER TARGET %.2f",
                            target->second);
                ok = ok && ratio <= target->second;
            }
            std::putchar('\n');
        }
        std::printf("times and ratios: %s; floor = blocks x one block on a long buffer\n",
                    repeated ? "fastest of the repetitions (median: ratio of the medians)"
                             : "single runs");
        return ok;
    }

    void set_block_count(double blocks) { block_count_ = blocks; }

  private:
    std::map<std::string, double> single_;
    std::map<std::string, double> median_;
    std::map<std::string, double> min_;
    double block_count_ = 1;
};

/*
 * On a shared machine a pair run one after the other sees different load;
 * repetitions in random order put both under the same, and the summary
 * compares their fastest. Any repetition flag given replaces these
 * defaults.
 */
std::vector<char *> with_default_flags(int argc, char **argv) {
    static char repetitions[] = "--benchmark_repetitions=9";
    static char min_time[] = "--benchmark_min_time=0.1";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_display_aggregates_only=true";
    std::vector<char *> args(argv, argv + argc);
    const bool chosen = std::any_of(args.begin(), args.end(), [](const char *a) {
        return std::strncmp(a, "--benchmark_repetitions", 23) == 0;
    });
    if (!chosen)
        args.insert(args.begin() + 1, {repetitions, min_time, interleave, aggregates});
    args.push_back(nullptr);
    return args;
}

} // namespace

int main(int argc_in, char **argv_in) {
    std::vector<char *> args = with_default_flags(argc_in, argv_in);
    int argc = static_cast<int>(args.size()) - 1;
    char **argv = args.data();
    benchmark::Initialize(&argc, argv);
    std::string config = CLOAK_EXAMPLE_CONFIG;
    for (int i = 1; i < argc; i++) {
        if (std::strncmp(argv[i], "--config=", 9) == 0) {
            config = argv[i] + 9;
        } else {
            std::fprintf(stderr, "cloak_bench: unknown argument \"%s\"\n", argv[i]);
            return 2;
        }
    }
    BenchHost loaded(config);
    host = &loaded;

    const std::vector<std::pair<std::string, std::string>> forms = {
        {"ipv4", "203.0.113.195"},
        {"ipv6", "2001:db8:85a3::8a2e:370:7334"},
        {"host_short", "client-7.example.net"},
        {"host_long", host_name(511)},
    };
    /* ratios to the compression floor; the growth series is there to show
     * the shape */
    const std::map<std::string, double> targets = {
        {"ipv4", 1.25}, {"ipv6", 1.25}, {"ipv6_full", 1.25}, {"host_short", 1.3}};
    benchmark::RegisterBenchmark("md5_block", md5_block_loop)->ComputeStatistics("min", least);
    for (const auto &[name, text] : forms)
        register_pair(name, text);
    /* the full eight-group IPv6 text takes the module's other parsing path */
    register_pair("ipv6_full", "2001:db8:85a3:0:0:8a2e:370:7334");
    for (std::size_t n = 32; n <= 480; n += 32)
        register_pair("host_len/" + std::to_string(n), host_name(n));
    register_pair("host_len/511", host_name(511));

    RatioReporter reporter;
    reporter.set_block_count(static_cast<double>(cloak_bench::md5_blocks(kFloorBufferSize)));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary(targets);
    benchmark::Shutdown();
    return 0;
}
