/*
 * md5_lanes.cpp - the choice of a lane width, and the calls into its
 * functions.
 */
#include "search/md5_lanes.h"

#include <cstdlib>
#include <cstring>

#include "search/md5_lanes_kernel.h"

namespace cloakctl {
namespace {

using lane_kernels::Kernel;

const Kernel &kernel(LaneWidth width) {
    switch (width) {
#ifdef CLOAKCTL_WIDE_LANES
    case LaneWidth::Avx512:
        return lane_kernels::kAvx512;
    case LaneWidth::Avx2:
        return lane_kernels::kAvx2;
#endif
    default:
        return lane_kernels::kSse2;
    }
}

/* Message words are little-endian whatever the machine. */
std::uint32_t le32(const unsigned char *p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

struct Choice {
    bool ok = false;
    LaneWidth width = LaneWidth::Sse2;
    std::string error;
};

Choice choose() {
    Choice c;
    const char *named = std::getenv("CLOAKCTL_LANES");
    if (!named || !*named) {
        for (const LaneWidth w : kLaneWidths)
            if (lane_width_supported(w))
                c.width = w;
        c.ok = true;
        return c;
    }
    std::string widths;
    for (const LaneWidth w : kLaneWidths) {
        if (std::strcmp(named, lane_width_name(w)) == 0) {
            c.width = w;
            c.ok = lane_width_supported(w);
        }
        if (lane_width_supported(w))
            widths += std::string(widths.empty() ? "" : ", ") + lane_width_name(w);
    }
    if (c.ok)
        return c;
    bool known = false;
    for (const LaneWidth w : kLaneWidths)
        known = known || std::strcmp(named, lane_width_name(w)) == 0;
    c.error = std::string("CLOAKCTL_LANES=") + named +
              (known ? ": this processor or build cannot run that width"
                     : ": no such lane width (sse2, avx2 or avx512)") +
              "; here: " + widths;
    return c;
}

} // namespace

const char *lane_width_name(LaneWidth width) {
    switch (width) {
    case LaneWidth::Avx512:
        return "avx512";
    case LaneWidth::Avx2:
        return "avx2";
    default:
        return "sse2";
    }
}

bool lane_width_supported(LaneWidth width) {
    switch (width) {
    case LaneWidth::Sse2:
        return true;
#ifdef CLOAKCTL_WIDE_LANES
    case LaneWidth::Avx2:
        return __builtin_cpu_supports("avx2");
    case LaneWidth::Avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl");
#endif
    default:
        return false;
    }
}

bool search_lane_width(LaneWidth *width, std::string *error) {
    static const Choice choice = choose();
    if (!choice.ok) {
        *error = choice.error;
        return false;
    }
    *width = choice.width;
    return true;
}

void md5_start_lanes(std::uint32_t state[4][kMaxMd5Lanes]) {
    static constexpr std::uint32_t kStart[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (int w = 0; w < 4; w++)
        for (int l = 0; l < kMaxMd5Lanes; l++)
            state[w][l] = kStart[w];
}

void md5_block_lanes(LaneWidth width, std::uint32_t state[4][kMaxMd5Lanes],
                     const unsigned char *const block[kMaxMd5Lanes]) {
    LaneRow rows[16] = {};
    for (int i = 0; i < 16; i++)
        for (int l = 0; l < lane_count(width); l++)
            rows[i][l] = le32(block[l] + 4 * i);
    kernel(width).compress(state, rows);
}

void keyed_fold_lanes(LaneWidth width, const KeyedFoldLanes &job, std::uint32_t out[kMaxMd5Lanes]) {
    kernel(width).keyed_fold(job, out);
}

void counter_rows_lanes(LaneWidth width, const CounterRows &job) {
    kernel(width).counter_rows(job);
}

} // namespace cloakctl
