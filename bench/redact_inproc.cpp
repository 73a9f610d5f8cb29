/*
 * redact_inproc.cpp - `cloakctl redact`'s core on a log already in memory,
 * with cloak caches of several sizes (0: none), to see whether the cache
 * pays for itself.
 *
 *   redact_inproc --log=FILE [--config=FILE] [benchmark options]
 *
 * The log is fed in the command's 64 KiB pieces and the output of each is
 * dropped; bench/redact_log.py makes a log and runs this.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_host.h"
#include "rewrite/redactor.h"

namespace {

constexpr std::size_t kPiece = 1 << 16;

std::string log_text;
cloak_bench::BenchHost *host = nullptr;

const char *cloak_of(void *, const char *text, const char *ip) {
    return host->cloak(text, ip);
}

void redact_log(benchmark::State &state, bool hosts) {
    const auto slots = static_cast<std::size_t>(state.range(0));
    std::string out;
    for (auto _ : state) {
        cloakctl::Redactor redactor(cloak_of, nullptr, hosts, "hidden", slots);
        for (std::size_t i = 0; i < log_text.size(); i += kPiece) {
            redactor.feed(std::string_view(log_text).substr(i, kPiece), &out);
            benchmark::DoNotOptimize(out.data());
            out.clear();
        }
        redactor.finish(&out);
        out.clear();
        state.counters["texts"] = static_cast<double>(
            redactor.counts().ipv4 + redactor.counts().ipv6 + redactor.counts().hosts);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log_text.size()));
}

} // namespace

int main(int argc, char **argv) {
    std::string log_path, config = CLOAK_EXAMPLE_CONFIG;
    std::vector<char *> rest;
    for (int i = 0; i < argc; i++) {
        if (std::strncmp(argv[i], "--log=", 6) == 0)
            log_path = argv[i] + 6;
        else if (std::strncmp(argv[i], "--config=", 9) == 0)
            config = argv[i] + 9;
        else
            rest.push_back(argv[i]);
    }
    if (log_path.empty()) {
        std::fputs("usage: redact_inproc --log=FILE [--config=FILE] [benchmark options]\n", stderr);
        return 2;
    }
    std::ifstream in(log_path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
        std::fprintf(stderr, "redact_inproc: cannot read %s\n", log_path.c_str());
        return 2;
    }
    log_text = text.str();
    cloak_bench::BenchHost bench_host(config);
    host = &bench_host;

    for (const bool hosts : {false, true}) {
        auto *b = benchmark::RegisterBenchmark(hosts ? "redact_hosts/cache" : "redact/cache",
                                               redact_log, hosts);
        for (const int slots : {0, 4096, 16384, 65536, 131072, 262144})
            b->Arg(slots);
        b->Unit(benchmark::kMillisecond);
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
