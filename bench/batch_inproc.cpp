/*
 * batch_inproc.cpp - the in-process rate of a batch of clients: every line
 * of FILE cloaked as cloakctl cloaks it, with the lines already in memory
 * and nothing written, so what remains is the module and the host ops.
 *
 *   cloak_batch_inproc CONFIG FILE [ROUNDS]
 *
 * Prints the number of lines and "cloaks_per_second N", the best of ROUNDS
 * (default 3) passes.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_host.h"

int main(int argc, char **argv) {
    if (argc < 3 || argc > 4) {
        std::fputs("usage: cloak_batch_inproc CONFIG FILE [ROUNDS]\n", stderr);
        return 2;
    }
    const int rounds = argc == 4 ? std::atoi(argv[3]) : 3;
    std::vector<std::string> lines;
    {
        std::ifstream in(argv[2], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cloak_batch_inproc: cannot read %s\n", argv[2]);
            return 2;
        }
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    cloak_bench::BenchHost host(argv[1]);

    double best = 0;
    std::size_t sink = 0;
    for (int r = 0; r < rounds; r++) {
        const auto start = std::chrono::steady_clock::now();
        for (const std::string &line : lines)
            sink += host.cloak(line.c_str())[0];
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::max(best, static_cast<double>(lines.size()) / took.count());
    }
    std::printf("lines %zu\ncloaks_per_second %.0f\n", lines.size(), best);
    /* printed so that the cloaks are used and the loop stays */
    std::fprintf(stderr, "(checksum %zu)\n", sink);
    return 0;
}
