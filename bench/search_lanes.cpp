/*
 * search_lanes.cpp - an IPv6 hint search in process beside the MD5 lane
 * floor of the lane width it ran on.
 *
 *   search_lanes CONFIG [CANDIDATES] [ROUNDS]
 *
 * Searches CANDIDATES (2^22 by default) /64 networks of 2001:db8:5c00::/40
 * for the third component of one of them, as `uncloak --ipv6-prefix` does
 * with -j 1, after a first search of the same form that makes the check
 * against the module. The floor is the compression the search cannot
 * avoid: the blocks each candidate's two digests take (the key blocks
 * hashed once left out), on average over the candidates, times one block
 * a lane, timed on messages of 8 blocks in the same lanes (their rows in
 * the L1 cache, as a search's are). Prints both and
 * their ratio for the width chosen as the searches choose it
 * (CLOAKCTL_LANES names one); the best of ROUNDS (3) of each, in CPU
 * time.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/cloak_keys.h"
#include "config_parser.h"
#include "module_loader.h"
#include "search/candidate_cloak.h"
#include "search/candidate_components.h"
#include "search/component_hasher.h"
#include "search/md5_lanes.h"

namespace {

using namespace cloakctl;

double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr std::uint64_t kNetwork = 0x20010db85c000000ull; /* 2001:db8:5c00::/40 */

/* One block a lane: a long message of distinct words in every lane. */
double lane_block_ns(LaneWidth width, int rounds) {
    constexpr int kBlocks = 8, kPasses = 3200; /* 8 KiB of rows a lane: in the L1 */
    static LaneRow text[16 * kBlocks], keyed[16];
    std::uint32_t seed = 0x9e3779b9;
    for (auto &row : text)
        for (std::uint32_t &w : row)
            w = seed = seed * 1664525 + 1013904223;
    const std::uint32_t start[4] = {1, 2, 3, 4};
    std::uint32_t lane_blocks[kMaxMd5Lanes];
    std::fill(lane_blocks, lane_blocks + kMaxMd5Lanes, kBlocks);
    KeyedFoldLanes job{start, text, kBlocks, kBlocks, lane_blocks, keyed, 1};
    std::uint32_t out[kMaxMd5Lanes], sink = 0;
    double best = 1e30;
    for (int r = 0; r < rounds; r++) {
        const double t0 = cpu_seconds();
        for (int p = 0; p < kPasses; p++) {
            keyed_fold_lanes(width, job, out);
            text[0][0] += 1; /* each pass a new message, not waiting for the last */
            sink ^= out[1];
        }
        best = std::min(best, cpu_seconds() - t0);
    }
    if (sink == 0x12345678)
        std::puts("");
    return best * 1e9 / (static_cast<double>(kPasses) * (kBlocks + 1) * lane_count(width));
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 4) {
        std::fputs("usage: search_lanes CONFIG [CANDIDATES] [ROUNDS]\n", stderr);
        return 2;
    }
    const std::uint64_t candidates = argc > 2 ? std::strtoull(argv[2], nullptr, 0) : 1u << 22;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    if (candidates < 1 || candidates > (1u << 24) || rounds < 1) {
        std::fputs("search_lanes: CANDIDATES 1 to 2^24, ROUNDS at least 1\n", stderr);
        return 2;
    }
    LaneWidth width;
    std::string error;
    if (!search_lane_width(&width, &error)) {
        std::fprintf(stderr, "search_lanes: %s\n", error.c_str());
        return 2;
    }

    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    ConfigFile *config = minihost::config_parse(argv[1], text.str(), &error);
    auto host = std::make_unique<minihost::Host>();
    if (!in || !config || !host->load_module(CLOAK_MODULE_PATH) || !host->start(config)) {
        std::fprintf(stderr, "search_lanes: cannot start the module with %s\n", argv[1]);
        return 2;
    }
    CloakKeys keys;
    if (!applied_keys(config, &keys)) {
        std::fputs("search_lanes: no keys\n", stderr);
        return 2;
    }

    /* what each candidate costs at least */
    ComponentHasher hasher(keys, form_component(CandidateForm::Network64), width);
    double blocks = 0;
    for (std::uint64_t i = 0; i < candidates; i++) {
        char middle[kCandidateTextSize];
        blocks += static_cast<double>(
            hasher.blocks(form_middle(CandidateForm::Network64, kNetwork | i, middle)));
    }
    blocks /= static_cast<double>(candidates);

    char address[kCandidateTextSize];
    form_address(CandidateForm::Network64, kNetwork | 77, address);
    std::uint32_t c[3];
    if (!cloak_candidate(*host, address, form_family(CandidateForm::Network64), c)) {
        std::fputs("search_lanes: the module gave no IPv6 cloak\n", stderr);
        return 2;
    }
    const std::vector<std::uint32_t> wanted = {c[form_component(CandidateForm::Network64)]};
    CandidateComponents components(*host, config, "search_lanes");
    CandidateSpace space;
    space.what = "/64 networks";
    space.form = CandidateForm::Network64;
    space.number = [](std::uint64_t index) { return kNetwork | index; };
    space.wanted = [&wanted](std::uint64_t) -> const std::vector<std::uint32_t> & {
        return wanted;
    };
    space.run_end = [](std::uint64_t) { return ~std::uint64_t{0}; };
    std::vector<SearchMatch> matches;
    space.size = kWorthChecking; /* the check, once */
    if (!components.search(space, 1, &matches, &error) ||
        !components.computed(CandidateForm::Network64)) {
        std::fprintf(stderr, "search_lanes: the check failed: %s\n", error.c_str());
        return 2;
    }
    space.size = candidates;
    double best = 1e30;
    for (int r = 0; r < rounds; r++) {
        matches.clear();
        const double t0 = cpu_seconds();
        if (!components.search(space, 1, &matches, &error)) {
            std::fprintf(stderr, "search_lanes: %s\n", error.c_str());
            return 2;
        }
        best = std::min(best, cpu_seconds() - t0);
        if (matches.empty() || (candidates > 77 && matches[0].index > 77)) {
            std::fputs("search_lanes: the search missed its candidate\n", stderr);
            return 2;
        }
    }
    const double per_candidate = best * 1e9 / static_cast<double>(candidates);
    const double block = lane_block_ns(width, rounds);
    const double floor = block * blocks;
    std::printf("lanes %s (%d): one block a lane %.2f ns\n", lane_width_name(width),
                lane_count(width), block);
    std::printf("IPv6 search, %llu candidates: %.1f ns a candidate; floor %.2f blocks x %.2f ns "
                "= %.1f ns; search / floor %.2f\n",
                static_cast<unsigned long long>(candidates), per_candidate, blocks, block, floor,
                per_candidate / floor);
    host.reset();
    minihost::config_free(config);
    return 0;
}
