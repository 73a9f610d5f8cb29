/*
 * batch_inproc.cpp - the in-process rate of a batch of clients: every line
 * of FILE cloaked as cloakctl cloaks it, with the lines already in memory
 * and nothing written, so what remains is the module and the host ops.
 *
 *   cloak_batch_inproc CONFIG FILE [ROUNDS]
 *
 * Prints the number of lines and "cloaks_per_second N", the best of ROUNDS
 * (default 3) passes; and the floor of the batch, its MD5 compression:
 * "md5_blocks_per_line B", the mean 64-byte blocks the cloak of a line
 * compresses, and "md5_block_ns T", one block on a long buffer, the best
 * of as many passes, taken between the passes over the lines. Times are
 * the process's CPU time, which a busy machine disturbs less than wall
 * time.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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
    std::size_t blocks = 0;
    for (const std::string &line : lines)
        for (const std::size_t n : host.md5_lengths(line))
            blocks += cloak_bench::md5_blocks(n);

    /* 64 KiB, hashed often enough to take about as long as a pass */
    std::vector<unsigned char> buffer(64 * 1024, 'x');
    const std::size_t buffer_blocks = cloak_bench::md5_blocks(buffer.size());
    const std::size_t floor_reps = std::max<std::size_t>(1, blocks / buffer_blocks);
    double best = 0;
    double best_block_ns = 1e30;
    std::size_t sink = 0;
    const auto cpu_seconds = [] {
        timespec ts;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
    };
    for (int r = 0; r < rounds; r++) {
        double start = cpu_seconds();
        for (const std::string &line : lines)
            sink += host.cloak(line.c_str())[0];
        best = std::max(best, static_cast<double>(lines.size()) / (cpu_seconds() - start));

        unsigned char digest[cloak_bench::kDigestSize];
        start = cpu_seconds();
        for (std::size_t i = 0; i < floor_reps; i++) {
            DoMD5(digest, buffer.data(), buffer.size());
            sink += digest[i % sizeof digest];
        }
        best_block_ns =
            std::min(best_block_ns, 1e9 * (cpu_seconds() - start) /
                                        static_cast<double>(floor_reps * buffer_blocks));
    }
    std::printf("lines %zu\ncloaks_per_second %.0f\n", lines.size(), best);
    std::printf("md5_blocks_per_line %.4f\nmd5_block_ns %.3f\n",
                lines.empty() ? 0.0
                              : static_cast<double>(blocks) / static_cast<double>(lines.size()),
                best_block_ns);
    /* printed so that the cloaks are used and the loop stays */
    std::fprintf(stderr, "(checksum %zu)\n", sink);
    return 0;
}
