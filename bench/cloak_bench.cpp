/*
 * cloak_bench.cpp - the cloaking callback per form beside the MD5 work the
 * form contains, and how a host-name cloak's cost grows with its length.
 *
 *   cloak_bench [--config=FILE] [benchmark flags]
 *
 * Every cloak/NAME has an md5_floor/NAME: the same DoMD5 calls on buffers
 * of the same lengths, nothing else. The summary printed last gives the
 * ratio of each pair, from the same run.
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

/* Only the ratio of the callback to its MD5 work is a target; the
 * growth series is there to show the shape. */
constexpr double kTargetRatio = 1.3;

BenchHost *host = nullptr;

/* Form names in registration order, which is the summary's order. */
std::vector<std::string> pairs;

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

    /* The ratio of each pair; false when a target form's misses. With
     * repetitions it is the ratio of the fastest repetitions, the least
     * disturbed by whatever else the machine runs, with the ratio of the
     * medians beside it; without, that of the single runs. */
    bool print_summary(const std::vector<std::string> &forms) const {
        const bool repeated = !min_.empty();
        const auto &times = repeated ? min_ : single_;
        std::printf("\n%-16s %12s %12s %8s %8s\n", "cloak/md5_floor", "cloak", "md5_floor", "ratio",
                    repeated ? "median" : "");
        bool ok = true;
        for (const std::string &form : pairs) {
            const auto cloak = times.find("cloak/" + form);
            const auto floor = times.find("md5_floor/" + form);
            if (cloak == times.end() || floor == times.end())
                continue;
            const double ratio = cloak->second / floor->second;
            std::printf("%-16s %10.1fns %10.1fns %8.3f", form.c_str(), cloak->second, floor->second,
                        ratio);
            const auto cloak_median = median_.find("cloak/" + form);
            const auto floor_median = median_.find("md5_floor/" + form);
            if (cloak_median != median_.end() && floor_median != median_.end())
                std::printf(" %8.3f", cloak_median->second / floor_median->second);
            if (std::find(forms.begin(), forms.end(), form) != forms.end()) {
                std::fputs(ratio <= kTargetRatio ? "  ok" : "  OVER TARGET", stdout);
                ok = ok && ratio <= kTargetRatio;
            }
            std::putchar('\n');
        }
        std::printf("times and ratio: %s; target: at most %.2f for the forms marked\n",
                    repeated ? "fastest of the repetitions" : "single runs", kTargetRatio);
        return ok;
    }

  private:
    std::map<std::string, double> single_;
    std::map<std::string, double> median_;
    std::map<std::string, double> min_;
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
    std::vector<std::string> targets;
    for (const auto &[name, text] : forms) {
        register_pair(name, text);
        targets.push_back(name);
    }
    /* the full eight-group IPv6 text takes the module's other parsing path */
    register_pair("ipv6_full", "2001:db8:85a3:0:0:8a2e:370:7334");
    for (std::size_t n = 32; n <= 480; n += 32)
        register_pair("host_len/" + std::to_string(n), host_name(n));
    register_pair("host_len/511", host_name(511));

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary(targets);
    benchmark::Shutdown();
    return 0;
}
