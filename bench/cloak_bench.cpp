/*
 * cloak_bench.cpp - the cloaking callback per form beside the MD5 work the
 * form contains, and how a host-name cloak's cost grows with its length.
 *
 *   cloak_bench [--config=FILE] [--inputs=N] [--seed=S] [--scattered] [benchmark flags]
 *
 * Every form is cloaked over a set of N distinct client texts (16,384 by
 * default; client_texts.h, fixed by the seed), one after the other, as a
 * daemon meets them: one text cloaked over and over keeps its work in the
 * branch predictors and costs less than clients do. The texts lie one
 * after the other in one buffer, as a daemon's read buffer or cloakctl's
 * chunk of lines holds them; --scattered leaves each in its own heap
 * block (a string apiece, between the generator's other allocations),
 * where a set of host names larger than the L2 cache makes the callback
 * wait for each name's first bytes, which neither caller does.
 *
 * md5_block is the floor: one MD5 of a long buffer, which costs its
 * 64-byte blocks and nearly nothing else. Every cloak/NAME is set against
 * the blocks its MD5 inputs take at that cost (on average over its set),
 * and against md5_floor/NAME, the same DoMD5 calls on buffers of the same
 * lengths (which adds what a short DoMD5 costs beyond its blocks). The
 * summary printed last gives the ratios, from the same run.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_host.h"
#include "client_texts.h"

namespace {

using cloak_bench::BenchHost;

BenchHost *host = nullptr;
bool scattered = false; /* --scattered: each text in its own heap block */

/* Form names in registration order, which is the summary's order, and
 * the MD5 blocks each form's cloak compresses, on average over its set. */
std::vector<std::string> pairs;
std::map<std::string, double> form_blocks;

/*
 * A form's distinct texts with what the daemon knows of each client
 * beforehand, its address (the text itself when that is one: telling
 * addresses from names before the call is the daemon's work, not the
 * callback's), and the lengths of the DoMD5 inputs each cloak makes, the
 * cloak of text i making those from first_length[i] on.
 */
struct InputSet {
    std::vector<std::string> texts;
    std::string packed;             /* the texts, each with its NUL, unless scattered */
    std::vector<const char *> text; /* where text i is */
    std::vector<const char *> ips;
    std::vector<std::size_t> lengths;
    std::vector<std::size_t> first_length;
};

/* One cloak a step, each of a different client, round the set. */
void cloak_loop(benchmark::State &state, const InputSet &set) {
    const std::size_t n = set.texts.size();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(host->cloak(set.text[i], set.ips[i]));
        if (++i == n)
            i = 0;
    }
}

/*
 * The MD5 work of one cloak a step, round the set. Each keyed fold is two
 * digests, the second over the first: the inner digest is written where
 * the outer one reads it, as the module does, so the outer one waits for
 * the inner one here too.
 */
void floor_loop(benchmark::State &state, const InputSet &set) {
    std::vector<unsigned char> text(cloak_bench::kWorkBufSize, 'x');
    std::vector<unsigned char> digest_key(cloak_bench::kWorkBufSize, 'k');
    unsigned char final_digest[cloak_bench::kDigestSize];
    const std::size_t n = set.texts.size();
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t end = i + 1 < n ? set.first_length[i + 1] : set.lengths.size();
        for (std::size_t j = set.first_length[i]; j + 1 < end; j += 2) {
            DoMD5(digest_key.data(), text.data(), set.lengths[j]);
            DoMD5(final_digest, digest_key.data(), set.lengths[j + 1]);
        }
        benchmark::DoNotOptimize(final_digest);
        benchmark::ClobberMemory();
        if (++i == n)
            i = 0;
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

/* Registers cloak/NAME and md5_floor/NAME for one set of texts. */
void register_pair(const std::string &name, std::vector<std::string> texts) {
    auto set = std::make_shared<InputSet>();
    set->texts = std::move(texts);
    std::size_t bytes = 0;
    for (const std::string &t : set->texts)
        bytes += t.size() + 1;
    set->packed.reserve(bytes);
    for (const std::string &t : set->texts) {
        set->text.push_back(scattered ? t.c_str() : set->packed.data() + set->packed.size());
        set->packed.append(t.c_str(), t.size() + 1);
    }
    std::size_t blocks = 0;
    for (std::size_t i = 0; i < set->texts.size(); i++) {
        const std::string &t = set->texts[i];
        set->ips.push_back(is_valid_ip(t.c_str()) ? set->text[i] : nullptr);
        set->first_length.push_back(set->lengths.size());
        for (const std::size_t n : host->md5_lengths(t)) {
            set->lengths.push_back(n);
            blocks += cloak_bench::md5_blocks(n);
        }
    }
    benchmark::RegisterBenchmark(("cloak/" + name).c_str(), [set](benchmark::State &s) {
        cloak_loop(s, *set);
    })->ComputeStatistics("min", least);
    benchmark::RegisterBenchmark(("md5_floor/" + name).c_str(), [set](benchmark::State &s) {
        floor_loop(s, *set);
    })->ComputeStatistics("min", least);
    pairs.push_back(name);
    form_blocks[name] = static_cast<double>(blocks) / static_cast<double>(set->texts.size());
}

/* The console output as usual, and the times of each benchmark kept for
 * the summary: its fastest and median repetition, or its single run. The
 * times are the thread's CPU time: on a machine whose cores are shared by
 * more runnable work than they hold, wall time also counts the spells the
 * benchmark waits for its core. */
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.error_occurred)
                continue;
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                median_[name] = r.GetAdjustedCPUTime();
            else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "min")
                min_[name] = r.GetAdjustedCPUTime();
            else if (r.run_type == Run::RT_Iteration && !single_.count(name))
                single_[name] = r.GetAdjustedCPUTime();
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
            const double blocks = form_blocks.at(form);
            const double floor = per_block * blocks;
            const double ratio = cloak->second / floor;
            std::printf("%-16s %6.2f %8.1fns %8.1fns", form.c_str(), blocks, cloak->second, floor);
            if (calls != times.end())
                std::printf(" %8.1fns", calls->second);
            else
                std::printf(" %10s", "-");
            std::printf(" %8.3f", ratio);
            const auto cloak_median = median_.find("cloak/" + form);
            if (cloak_median != median_.end() && per_block_median > 0)
                std::printf(" %8.3f", cloak_median->second / (per_block_median * blocks));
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
        std::printf("times and ratios: %s; floor = blocks (mean over the set) x one block on a "
                    "long buffer\n",
                    repeated ? "CPU time, fastest of the repetitions (median: ratio of the medians)"
                             : "CPU time, single runs");
        std::printf("texts: %s\n", scattered ? "each in a heap block of its own (--scattered)"
                                             : "one after the other in one buffer");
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
    std::size_t inputs = 16384;
    std::uint64_t seed = 19;
    for (int i = 1; i < argc; i++) {
        if (std::strncmp(argv[i], "--config=", 9) == 0) {
            config = argv[i] + 9;
        } else if (std::strncmp(argv[i], "--inputs=", 9) == 0 && std::atol(argv[i] + 9) > 0) {
            inputs = static_cast<std::size_t>(std::atol(argv[i] + 9));
        } else if (std::strcmp(argv[i], "--scattered") == 0) {
            scattered = true;
        } else if (std::strncmp(argv[i], "--seed=", 7) == 0) {
            seed = std::strtoull(argv[i] + 7, nullptr, 10);
        } else {
            std::fprintf(stderr, "cloak_bench: unknown argument \"%s\"\n", argv[i]);
            return 2;
        }
    }
    BenchHost loaded(config);
    host = &loaded;

    using cloak_bench::ClientForm;
    const std::vector<std::pair<std::string, ClientForm>> forms = {
        {"ipv4", ClientForm::Ipv4},   {"ipv6", ClientForm::Ipv6},
        {"host", ClientForm::Host},   {"host_200_250", ClientForm::LongHost},
        {"mixed", ClientForm::Mixed},
    };
    /* ratios to the compression floor; the growth series is there to show
     * the shape */
    const std::map<std::string, double> targets = {
        {"ipv4", 1.25}, {"ipv6", 1.35}, {"host", 1.35}, {"mixed", 1.3}};
    benchmark::RegisterBenchmark("md5_block", md5_block_loop)->ComputeStatistics("min", least);
    for (const auto &[name, form] : forms)
        register_pair(name, cloak_bench::distinct_client_texts(form, inputs, seed));
    /* the same mix with its IPv4, IPv6 and host-name texts each together:
     * against "mixed", what a change of form from one client to the next
     * costs (the predictors' misses on the form's branches) */
    {
        std::vector<std::string> grouped =
            cloak_bench::distinct_client_texts(ClientForm::Mixed, inputs, seed);
        std::stable_sort(grouped.begin(), grouped.end(), [](const auto &a, const auto &b) {
            const auto rank = [](const std::string &t) {
                const int ip = is_valid_ip(t.c_str());
                return ip == 4 ? 0 : ip == 6 ? 1 : 2;
            };
            return rank(a) < rank(b);
        });
        register_pair("mixed_grouped", std::move(grouped));
    }
    for (const std::size_t n : {32, 64, 128, 192, 256, 320, 384, 448, 511})
        register_pair("host_len/" + std::to_string(n),
                      cloak_bench::distinct_host_names(n, inputs, seed));

    RatioReporter reporter;
    reporter.set_block_count(static_cast<double>(cloak_bench::md5_blocks(kFloorBufferSize)));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary(targets);
    benchmark::Shutdown();
    return 0;
}
